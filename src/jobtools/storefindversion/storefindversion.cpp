#include "jobtools/storefindversion/storefindversion.h"

#include <array>
#include <iostream>

#include "common/options/tool.h"
#include "common/paths.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/files/find_version.h"

namespace {

constexpr std::size_t kLongestCodedPath = 2048;

int baseDentryOf(const std::string& text) {
  const auto dentry = leadingNumber(text, 10);
  if (!dentry) tool::fail("a --base-dentry  of \"", text, "\") is not a number.");
  return *dentry;
}

std::string urlOf(const std::string& path) {
  std::array<char, kLongestCodedPath> coded{};
  int changed = 0;
  const int result = qm_translate_path_to_url(path.c_str(), coded.data(), coded.size(), &changed);
  if (result < 0) tool::fail("Cannot translate path ", path, " (", result, ")");
  return text::cat("file://", coded.data());
}

}  // namespace

int storefindversion(int argc, char** argv) {
  std::string path;
  std::string architecture;
  std::string database = paths::repository();
  int base = 0;
  options::parse(argc, argv,
                 {
                     {'f', {"file", "path"}, storeDecoded(path)},
                     {'b', {"base-dentry"}, [&](const std::string& value) { base = baseDentryOf(value); }},
                     {'a', {"arch"}, options::store(architecture)},
                     {'r', {"repo", "repository"}, storeDecoded(database)},
                 });
  if (path.empty() || base < 1) tool::fail("usage: -f <filename> -b <base dentry>");

  const auto repo = openRepository(database);
  std::string found;
  std::string error;
  const int dentry = findVersion(repo.get(), base, path, architecture, 1, found, error);
  std::cout << (dentry > 0 ? text::cat(dentry, '|', urlOf(found)) : "0|<no-data-found>") << '\n';
  return 0;
}
