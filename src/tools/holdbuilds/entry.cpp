#include "tools/holdbuilds/entry.h"

#include "common/options/tool.h"
#include "common/paths.h"
#include "tools/holdbuilds/hold_builds.h"
#include "tools/holdbuilds/install.h"

int holdBuilds(int argc, char** argv) {
  // It speaks for scripts/install, whose step it is, and whose messages it gives.
  tool::name = "install";
  if (argc != 4) {
    tool::fail("install: holdbuilds takes the stage, the release and the program of install's steps");
  }
  return runInstall({.lock = makeLocks().release(),
                     .release = {.home = paths::installed("").parent_path(), .stage = argv[1], .release = argv[2]},
                     .steps = argv[3]});
}
