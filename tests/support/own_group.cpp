// own-group [--as-root | --or-as-root] COMMAND...: runs a test script in a process group of its own, as every test
// program's main takes one (support/process_state.h), and ends with its status: what the script holds stopped is then
// never hung up under it, and the script ends with its run. With --as-root, a script that needs root runs as root under
// sudo where that asks for nothing, as a test program's test does (support/root.h); elsewhere it runs as it is, and
// says why it skips. With --or-as-root, a script that needs no more than a user namespace gives does so only where its
// user is refused one, as in a chroot.
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "support/process_state.h"
#include "support/root.h"

int main(int argc, char** argv) {
  leaveTheRunsProcessGroup();
  std::vector<std::string> script(argv + 1, argv + argc);
  const std::string how = script.empty() ? "" : script.front();
  const bool asRoot = how == "--as-root" || (how == "--or-as-root" && userNamespaceRefused());
  if (how == "--as-root" || how == "--or-as-root") script.erase(script.begin());
  // Under sudo, it runs itself again, which ends the script as the test is interrupted.
  if (asRoot && sudoWouldGiveRoot()) {
    script.insert(script.begin(), std::filesystem::read_symlink("/proc/self/exe"));
    return runUnderSudo(script);
  }
  return ChildProcess({.arguments = script}).wait();
}
