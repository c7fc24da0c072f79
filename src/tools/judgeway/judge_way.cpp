#include "tools/judgeway/judge_way.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/installation_user.h"
#include "common/paths.h"
#include "common/text.h"

namespace {

constexpr std::string_view kUsage =
    "takes the name of the script that asks, then: path NAME SPELLING, root SPELLING, owner ROOT [SPELLING], make "
    "ROOT or queue ROOT";

/// The one true path of the spelling, as the programs resolve QMROOT, for a script, which takes it from a command's
/// output: a path that ends in a newline, which every `$(…)` drops, `$(pwd)` among them, would name another folder
/// there, and an empty spelling names no folder, where the programs take it for the real installation.
std::string pathOf(const std::string& name, const std::string& spelling) {
  if (spelling.empty()) throw installation::Refused(name + " is empty; name a folder");
  std::string resolved;
  try {
    resolved = paths::resolve(spelling).path;
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::too_many_symbolic_link_levels) throw;
    throw installation::Refused(
        text::cat(name, ' ', text::shellQuoted(spelling), " cannot be resolved: ", error.code().message()));
  }
  if (resolved.ends_with('\n')) {
    throw installation::Refused(text::cat(name, ' ', text::shellQuoted(resolved),
                                          " ends in a newline, which is dropped wherever a command prints the path, "
                                          "$(pwd) among them; name a folder without one"));
  }
  return resolved.empty() ? "/" : resolved;
}

/// What the script is told on its standard output.
std::string judged(std::span<char* const> words) {
  const std::string_view verb = words.empty() ? "" : words[0];
  const auto word = [&](std::size_t at) { return std::string(words[at]); };
  if (verb == "path" && words.size() == 3) return pathOf(word(1), word(2)) + '\n';
  if (verb == "root" && words.size() == 2) {
    if (word(1).empty()) return "";
    const std::string root = pathOf("QMROOT", word(1));
    return root == "/" ? "" : root + '\n';
  }
  if (verb == "owner" && (words.size() == 2 || words.size() == 3)) {
    const std::string root = word(1) == "/" ? "" : word(1);
    std::optional<installation::User> owner;
    if (words.size() == 3) {
      owner = installation::userOf(word(2), root);
    } else if (const std::optional<installation::Opened> opened = installation::openedBelow(root)) {
      owner = opened->user;
    }
    return owner ? text::cat(owner->uid, ' ', owner->gid, '\n') : "";
  }
  if (verb == "make" && words.size() == 2) {
    installation::make(word(1));
    return "";
  }
  if (verb == "queue" && words.size() == 2) {
    // Of the root that the programs resolve the spelling to, as ipcs shows it: another spelling of it would name a
    // queue that no program makes, and an empty one the real installation's.
    const std::string root = pathOf("ROOT", word(1));
    std::array<char, sizeof "0x12345678\n"> key{};
    const auto value = static_cast<std::uint32_t>(paths::jobQueueKey(root == "/" ? "" : root));
    std::snprintf(key.data(), key.size(), "0x%08x\n", static_cast<unsigned>(value));
    return key.data();
  }
  throw installation::Refused(text::cat("judgeway ", kUsage));
}

}  // namespace

int judgeWay(int argc, char** argv) {
  const std::span<char* const> words(argv, static_cast<std::size_t>(argc));
  if (words.size() < 2) {
    std::cerr << text::orEmpty(words.empty() ? nullptr : words[0]) << ": " << kUsage << '\n';
    return EXIT_FAILURE;
  }
  try {
    std::cout << judged(words.subspan(2));
    if (!std::cout.flush()) throw std::runtime_error("cannot write to standard output");
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << words[1] << ": " << error.what() << '\n';
  }
  return EXIT_FAILURE;
}
