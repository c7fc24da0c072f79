#include "jobtools/jobcontent/tool_support.h"

#include <malloc.h>

#include <cstdlib>
#include <limits>
#include <utility>

#include "common/options/tool.h"
#include "libqmcgen/safe_string.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/sqlite/memory_limit.h"

std::unique_ptr<Repo> openRepository(const std::string& path) {
  // These tools go through one large buffer after another. By default each would be returned to the kernel, and the
  // next one faulted in page by page, which takes longer than the work on it.
  constexpr int kBytesToKeep = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kBytesToKeep);
  mallopt(M_TRIM_THRESHOLD, kBytesToKeep);

  // They read a file's pages once. A copy of each into SQLite's cache is more work than the reading, and a cache that
  // keeps them all is only more memory to fault in.
  constexpr std::int64_t kMappedBytes = std::int64_t{1} << 31;
  mapDatabaseFile(kMappedBytes);
  constexpr int kDatabaseBytes = 640 << 10;
  limitDatabaseMemory(kDatabaseBytes);

  std::string error;
  auto repo = Repo::open(tool::name, path, error, Patience::Work);
  if (!repo) tool::fail(tool::name, ": Database (", path, ") cannot be opened. Err: ", error);
  return repo;
}

options::Valued storeDecoded(std::string& path) {
  return [&path](const std::string& value) { path = qm_url_to_path_or_exit(value); };
}

std::optional<int> leadingNumber(const std::string& text, int base) {
  long number = 0;
  if (safe_strtol(text.c_str(), nullptr, base, &number) != 0 || !std::in_range<int>(number)) return std::nullopt;
  return static_cast<int>(number);
}

int dentryArgument(const std::string& text, const std::string& lead) {
  const long long number = std::strtoll(text.c_str(), nullptr, 10);
  if (number <= std::numeric_limits<int>::min() || number >= std::numeric_limits<int>::max()) {
    tool::fail(lead, "Cannot convert '", text, "' to integer value.");
  }
  return static_cast<int>(number);
}
