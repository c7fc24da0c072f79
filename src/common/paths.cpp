#include "common/paths.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace paths {
namespace {

constexpr std::uint32_t kJobQueueKey = 0xED73D43B;

// The one true path of a spelling of the root: absolute, without links, `.`, `..`, doubled or trailing slashes, as
// `realpath -m` gives it, so that every spelling of one installation gives the same paths and the same key. A
// relative root is taken from the working folder of the first look, and stays so when the program moves.
std::string resolve(const std::string& text) {
  if (text.empty()) return text;
  std::error_code failed;
  std::filesystem::path path = std::filesystem::absolute(text, failed);
  if (failed) path = text;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, failed);
  std::string result = (failed ? path.lexically_normal() : resolved.lexically_normal()).string();
  while (result.ends_with('/')) result.pop_back();
  return result;
}

// Paths are asked for often, so each value of QMROOT is resolved once in the program, and each thread keeps the last
// that it asked for.
const std::string& root() {
  static const std::string none;
  const char* value = std::getenv("QMROOT");
  if (value == nullptr || *value == '\0') return none;
  thread_local std::string asked, answer;
  if (asked == value) return answer;
  static std::mutex guard;
  static std::map<std::string, std::string, std::less<>> resolved;
  const std::scoped_lock lock(guard);
  auto found = resolved.find(std::string_view(value));
  if (found == resolved.end()) found = resolved.emplace(value, resolve(value)).first;
  asked = value;
  answer = found->second;
  return answer;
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

void settleRoot() {
  const char* value = std::getenv("QMROOT");
  if (value == nullptr || *value == '\0') return;
  const std::string resolved = root();
  if (resolved != value) ::setenv("QMROOT", resolved.c_str(), 1);
}

}  // namespace paths
