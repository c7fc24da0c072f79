#include "libqmcgen/path_names.h"

#include <libgen.h>

#include <algorithm>
#include <cstring>

#include "libqmcgen/safe_malloc.h"

std::string safe_basename(const std::string& path) {
  std::string copy = path;
  return ::basename(copy.data());
}

std::string safe_dirname(const std::string& path) {
  std::string copy = path;
  return ::dirname(copy.data());
}

std::string joinPath(std::string prefix, const std::string& filename, char sep) {
  if (prefix.empty()) return filename;
  if (!prefix.ends_with(sep)) prefix += sep;
  prefix.append(filename, filename.starts_with(sep) ? 1 : 0);
  return prefix;
}

char* make_simple_canonical_path(const char* prefix, const char* filename, char sep) {
  return safe_strdup(joinPath(prefix ? prefix : "", filename, sep).c_str());
}

int pathtok(const char* path, int* idx, const char* separators) {
  if (path[*idx] == '\0') return 0;
  const int start = *idx == 0 ? 0 : *idx + 1;
  *idx = std::max(1, start + static_cast<int>(std::strcspn(path + start, separators)));
  return 1;
}
