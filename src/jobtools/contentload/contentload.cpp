#include "jobtools/contentload/contentload.h"

#include <cstdlib>
#include <iostream>

#include "common/options/tool.h"
#include "common/paths.h"
#include "jobtools/contentload/discovery.h"
#include "jobtools/contentload/entries.h"
#include "jobtools/jobcontent/image_script.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmcgen/url_coding.h"

namespace {

void openScript(const LoadSettings& settings) {
  const std::string database = qm_path_to_url_or_exit(settings.database);
  std::cout << "cat <<" << image_script::kEndOfList << " | "
            << image_script::writerCommand(settings.fileWriter, database, settings.root) << '\n'
            << "mkdir -p \"" << settings.root << "\"\n";
}

}  // namespace

int contentload(int argc, char** argv) {
  configure_records rules{paths::installed("etc/contentload.conf")};
  if (load_configure_records(rules) != 0) tool::fail(tool::name, " failed to load configure records. ");
  LoadSettings settings;
  masterlist_type masterList = build_master_list(argc, argv, settings);
  if (masterList.empty()) {
    tool::trace(1, tool::name, " has no work to do. ");
    return EXIT_SUCCESS;
  }

  const auto repo = openRepository(settings.database);
  Image image(settings, repo.get());
  EntryProcessor entries(settings, rules, repo.get(), image);
  Discovery discovery(settings, repo.get());
  bool recorded = true;
  if (!settings.fileWriter.empty()) openScript(settings);
  // The passes end, because a path is placed and searched only once.
  while (!masterList.empty()) {
    const masterlist_type delayList = entries.runPass(std::move(masterList));
    recorded &= image.writeJobContents();
    masterList = discovery.findNeeds(delayList);
  }
  if (!settings.fileWriter.empty()) std::cout << image_script::kEndOfList << '\n';
  return recorded && discovery.complete() ? EXIT_SUCCESS : EXIT_FAILURE;
}
