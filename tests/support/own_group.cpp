// own-group COMMAND...: runs a test script in a process group of its own, as every test program's main takes one
// (support/process_state.h), and ends with its status: what the script holds stopped is then never hung up under it,
// and the script ends with its run.
#include <string>

#include "common/process.h"
#include "support/process_state.h"

int main(int argc, char** argv) {
  leaveTheRunsProcessGroup();
  Command script;
  script.arguments.assign(argv + 1, argv + argc);
  return ChildProcess(script).wait();
}
