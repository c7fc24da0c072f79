#include "jobtools/contentload/discovery.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "common/options/tool.h"
#include "jobtools/jobcontent/list_file.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/applications/registry.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/dentries.h"

using tool::say;
using tool::trace;

namespace {

/// The part of a list line in which the write stopped.
std::string unwrittenPart(const std::string& line, ssize_t written) {
  const auto inode = static_cast<ssize_t>(line.find(' '));
  const auto dentry = static_cast<ssize_t>(line.rfind(' ') + 1);
  if (written < inode) return text::cat("path '", line.substr(0, inode), "'");
  if (written < dentry) return "inode number";
  return written < std::ssize(line) ? text::cat("dentry id '", line.substr(dentry), "'") : "EOL";
}

bool write_list_line(const ListFile& list, const masterlist_entry& entry, const char* tag) {
  const int dentry = static_cast<int>(entry.dentry);
  trace(2, "contentload: write target ", qm_path_to_url_or_exit(entry.path), " dentry ", dentry, " to ", tag,
        "  input file");
  const std::string line = tripleLine(entry.path, dentry);
  const std::string bytes = line + '\n';
  const ssize_t written = write(list.descriptor().get(), bytes.data(), bytes.size());
  if (written == std::ssize(bytes)) return true;
  trace(1, "contentload failed, write expected ", bytes.size(), " bytes, but wrote ", written, " instead ");
  trace(1, "contentload cannot write ", unwrittenPart(line, written), " to temp file!");
  return false;
}

std::vector<QMFileInfo> registryProvidersOf(Repo* repo, std::int64_t dentry) {
  std::vector<QMFileInfo> records;
  std::string error;
  if (getQMFileInfoForFileID(repo, static_cast<int>(dentry), records, error) < 0 || records.empty()) {
    say("Unable to find dentry ", dentry);
    return {};
  }
  try {
    std::vector<QMFileInfo> providers;
    getRegBlueprintFiles(repo, records.front(), providers);
    return providers;
  } catch (const QMRepoException& failure) {
    std::fputs(failure.message().c_str(), stderr);
    return {};
  }
}

}  // namespace

masterlist_type Discovery::findNeeds(const masterlist_type& delayList) {
  masterlist_type found;
  if (delayList.empty()) return found;
  find_new_masterlist_entries(delayList, found);
  generate_sodeps_for_list(delayList, found);
  find_new_registry_providers(delayList, found);
  return found;
}

void Discovery::find_new_masterlist_entries(const masterlist_type& delayList, masterlist_type& found) {
  const std::string base = std::to_string(settings_.baseOr(delayList.front().dentry));
  consult(requirementFinder_, {settings_.requirementFinder, "-r", settings_.database, "--base-dentry", base}, delayList,
          found);
}

void Discovery::generate_sodeps_for_list(const masterlist_type& delayList, masterlist_type& found) {
  masterlist_type objects;
  std::ranges::copy_if(delayList, std::back_inserter(objects), [](const masterlist_entry& entry) {
    return entry.kind == DependencyKind::Elf || entry.kind == DependencyKind::Pe;
  });
  consult(lister_,
          {settings_.lister, "-d", settings_.database, "-t", "-s", "-a", settings_.architecture, "-c",
           settings_.listerConfiguration},
          objects, found);
}

void Discovery::find_new_registry_providers(const masterlist_type& delayList, masterlist_type& found) const {
  for (const masterlist_entry& entry : delayList) {
    if (entry.kind != DependencyKind::Pe) continue;
    for (const QMFileInfo& provider : registryProvidersOf(repo_, entry.dentry)) {
      std::vector<QMFileInfo> files;
      std::string error;
      if (getFilesForPackage(repo_, provider.packageID, files, error) < 0) {
        say("Cannot find package for ", provider.pathname, "\n", error);
        continue;
      }
      for (const QMFileInfo& file : files) found.push_back({.path = file.pathname, .dentry = file.fileID});
    }
  }
}

void Discovery::consult(Tool& tool, std::vector<std::string> command, const masterlist_type& entries,
                        masterlist_type& found) {
  const std::string path = temporaryPath(text::cat("contentload_", tool.tag, '-', tool.runs, "_tmp.", getpid()));
  std::optional<ListFile> list;
  try {
    list.emplace(path);
  } catch (const std::system_error&) {
    complete_ = false;
    return say("Unable to open temp file for ", tool.tag, " ", tool.listOption, " ", path);
  }
  ++tool.runs;

  const auto written =
      std::ranges::count_if(entries, [&](const auto& entry) { return write_list_line(*list, entry, tool.tag); });
  if (written < std::ssize(entries)) {
    complete_ = false;
    say(tool::name, ": cannot write the whole of ", path);
  }
  if (written == 0) return trace(2, "contentload: somehow got zero writable  paths to ", tool.tag, "\n");

  command.insert(command.end(), {tool.listOption, path});
  std::string answers = run_command(command);
  read_triples(found, openText(answers).get(), tool.answers);
}

std::string Discovery::run_command(const std::vector<std::string>& command) {
  const std::string shown = commandText(command);
  trace(2, "Command: ", shown);
  Captured result{.status = 1, .output = {}, .errors = {}};
  try {
    result = runTool(command);
  } catch (const std::system_error& error) {
    trace(1, "popen of command  ", shown, " failed with errno ", error.code().value());
  }
  if (result.status != 0) {
    complete_ = false;
    say("Command: ", shown, "  failed (", result.status, ")");
  }
  return result.output;
}
