#include "common/options/tool.h"

#include <cstdlib>
#include <iostream>

#include "common/paths.h"

namespace tool {

int run(int argc, char** argv, const std::function<int(int, char**)>& body) {
  name = text::orEmpty(argv[0]);
  try {
    paths::settleRoot();
    const int status = body(argc, argv);
    if (!std::cout.flush() || std::ferror(stdout)) fail(name, ": cannot write to standard output");
    return status;
  } catch (const ToolFailure& failure) {
    say(failure.what());
  } catch (const std::exception& error) {
    say(name, ": ", error.what());
  }
  return EXIT_FAILURE;
}

}  // namespace tool
