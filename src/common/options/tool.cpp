/*
 * Runs a tool's body between a start step and a last check of standard output, and turns standard
 * exceptions from any of them into a message and status 1. run and runClient differ in the start
 * step alone.
 */
#include "common/options/tool.h"

#include <cstdlib>
#include <iostream>
#include <span>

#include "common/installation_user.h"
#include "common/paths.h"

namespace tool {
namespace {

int runAs(int argc, char** argv, const std::function<int(int, char**)>& body,
          const std::function<void(std::span<char* const>)>& start) {
  name = text::orEmpty(argv[0]);
  try {
    start({argv, static_cast<std::size_t>(argc)});
    const int status = body(argc, argv);
    // Buffered output may fail as late as this flush. fail throws into the catch below, so a
    // body's status 0 becomes 1.
    if (!std::cout.flush() || std::ferror(stdout)) fail(name, ": cannot write to standard output");
    return status;
  } catch (const ToolFailure& failure) {
    say(failure.what());
  } catch (const std::exception& error) {
    say(name, ": ", error.what());
  }
  return EXIT_FAILURE;
}

}  // namespace

int run(int argc, char** argv, const std::function<int(int, char**)>& body) {
  return runAs(argc, argv, body, installation::enter);
}

int runClient(int argc, char** argv, const std::function<int(int, char**)>& body) {
  return runAs(argc, argv, body, [](std::span<char* const>) { paths::settleRoot(); });
}

}  // namespace tool
