#include "tools/holdbuilds/what_is_left.h"

#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <span>
#include <thread>

#include "common/files.h"
#include "common/process.h"
#include "common/process_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

/// The children but those kept, each by a descriptor that names it alone.
std::vector<FoundProcess> childrenBut(const std::set<pid_t>& kept) {
  std::vector<FoundProcess> children;
  for (const pid_t child : ownChildren()) {
    if (kept.contains(child)) continue;
    if (FileDescriptor handle = openProcessId(child))
      children.push_back({child, std::move(handle), processName(child)});
  }
  return children;
}

/// Reaps each child but those kept that has ended. Returns whether any is left.
bool reapAllBut(const std::set<pid_t>& kept) {
  // Without a child, nothing is left to list, which /proc cannot do where it shows another namespace's ids.
  siginfo_t any{};
  if (::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return false;
  bool left = false;
  for (const pid_t child : ownChildren()) {
    if (kept.contains(child)) continue;
    siginfo_t end{};
    if (TEMP_FAILURE_RETRY(::waitid(P_PID, child, &end, WEXITED | WNOHANG)) != 0) {
      throwSystemError("cannot reap what a step left");
    }
    if (end.si_pid != child) left = true;
  }
  return left;
}

/// Waits until no child but those kept is left, or the moment has come. Returns whether none is left. What a child
/// leaves as it ends comes to us, and is waited for in the next round.
bool awaitChildren(const std::set<pid_t>& kept, Clock::time_point until) {
  while (reapAllBut(kept)) {
    if (Clock::now() >= until) return false;
    std::vector<FoundProcess> children = childrenBut(kept);
    // One that no descriptor names yet, as a thread's id would, is looked for again.
    if (children.empty()) std::this_thread::sleep_for(kLookAgain);
    awaitEnds(children, until);
  }
  return true;
}

}  // namespace

std::vector<std::string> awaitWhatIsLeft(std::chrono::seconds patience, const std::set<pid_t>& kept) {
  if (awaitChildren(kept, Clock::now() + patience)) return {};
  const Ending children{[&](std::span<const int> signals) {
                          for (const FoundProcess& child : childrenBut(kept)) {
                            for (const int number : signals) (void)sendSignal(child.handle, number);
                          }
                        },
                        [&](Clock::time_point until) { return awaitChildren(kept, until); }};
  if (endAskingFirst(children)) return {};
  std::vector<std::string> left;
  for (const FoundProcess& child : childrenBut(kept)) left.push_back(child.name);
  return left;
}
