// own-group [--as-root] COMMAND...: runs a test script in a process group of its own, as every test program's main
// takes one (support/process_state.h), and ends with its status: what the script holds stopped is then never hung up
// under it, and the script ends with its run. With --as-root, a script that needs root runs as root under sudo where
// that asks for nothing, as a test program's test does (support/root.h); elsewhere it runs as it is, and says why it
// skips.
#include <filesystem>
#include <string>
#include <vector>

#include "common/process.h"
#include "support/process_state.h"
#include "support/root.h"

int main(int argc, char** argv) {
  leaveTheRunsProcessGroup();
  std::vector<std::string> script(argv + 1, argv + argc);
  const bool asRoot = !script.empty() && script.front() == "--as-root";
  if (asRoot) script.erase(script.begin());
  // Under sudo, it runs itself again, which ends the script as the test is interrupted.
  if (asRoot && sudoWouldGiveRoot()) {
    script.insert(script.begin(), std::filesystem::read_symlink("/proc/self/exe"));
    return runUnderSudo(script);
  }
  return ChildProcess({.arguments = script}).wait();
}
