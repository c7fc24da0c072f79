// What the small command-line tools share: their name, their -v count, their messages and their way of failing.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "common/options/tool_failure.h"
#include "common/text.h"

namespace tool {

/// The first word of the command line, unchanged.
inline std::string name;
inline int verbosity = 0;

/// One line on standard error, from pieces as for `text::cat`.
void say(const auto&... pieces) { std::fputs(text::cat(pieces..., '\n').c_str(), stderr); }

/// Like say(), from the given verbosity on.
void trace(int level, const auto&... pieces) {
  if (verbosity >= level) say(pieces...);
}

/// Ends the tool with this message and status 1.
[[noreturn]] void fail(const auto&... pieces) { throw ToolFailure(pieces...); }

/// A tool's `main`. An exception, or standard output that could not be written, gives a message and status 1. The tool
/// runs only as the installation's user (common/installation_user.h).
int run(int argc, char** argv, const std::function<int(int, char**)>& body);

/// As run(), for a client of the service, which makes nothing in the installation and acts for whoever runs it.
int runClient(int argc, char** argv, const std::function<int(int, char**)>& body);

}  // namespace tool
