#include "common/paths.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace paths {
namespace {

constexpr std::uint32_t kJobQueueKey = 0xED73D43B;

std::string_view root() {
  const char* value = std::getenv("QMROOT");
  std::string_view text = value ? value : "";
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::filesystem::path rooted(std::string_view absolute) { return std::string(root()).append(absolute); }

std::filesystem::path installed(std::string_view relative) { return rooted("/opt/Dizedared") / relative; }

std::filesystem::path boot(std::string_view relative) { return rooted("/QMboot") / relative; }

std::filesystem::path repository() { return installed("var/Repository.db"); }

std::filesystem::path configuration() { return installed("etc/conf"); }

key_t jobQueueKey() {
  // FNV-1a, seeded with the fixed key so that an empty root leaves it as it is.
  constexpr std::uint32_t kFnvPrime = 16777619;
  std::uint32_t key = kJobQueueKey;
  for (const unsigned char c : root()) key = (key ^ c) * kFnvPrime;
  return static_cast<key_t>(key);
}

}  // namespace paths
