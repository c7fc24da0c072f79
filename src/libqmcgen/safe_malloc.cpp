#include "libqmcgen/safe_malloc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kUnit = "safe_malloc";

/// The C library may answer a request for no bytes with null.
std::size_t atLeastOne(std::size_t size) { return std::max<std::size_t>(size, 1); }

}  // namespace

void* safe_malloc(std::size_t len) {
  if (void* block = std::malloc(atLeastOne(len))) return block;
  std::fprintf(stderr, "%s: Malloc space for name failed\n", kUnit);
  std::exit(1);
}

void* safe_calloc(std::size_t cnt, std::size_t sze) {
  if (void* block = std::calloc(atLeastOne(cnt), atLeastOne(sze))) return block;
  std::fprintf(stderr, "%s: Calloc space failed  %zu * %zu = %zu\n", kUnit, cnt, sze, cnt * sze);
  std::exit(1);
}

void* safe_realloc(void* ptr, std::size_t size) {
  if (void* block = std::realloc(ptr, atLeastOne(size))) return block;
  std::fprintf(stderr, "%s: Realloc failed, insufficient memory (requested %zu)\n", kUnit, size);
  std::exit(1);
}

char* safe_strdup(const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  return static_cast<char*>(std::memcpy(safe_malloc(size), name, size));
}
