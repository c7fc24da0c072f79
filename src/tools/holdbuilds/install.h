// The part of scripts/install that must not be a shell's: it holds the builds, runs the script's steps under that
// hold, switches to the new release between them, removes the older releases once the repository is brought up, and
// says how it ended, in one last line of its own that says what the links show then.
//
// Two processes, so that whichever ends first, the other says what the links show then. The first is install itself
// (scripts/install becomes it): it passes an interrupt that it alone is sent on to the second, the holder, and
// adopts whatever the steps leave, so that it ends only once all of it has ended. The holder holds the installation
// (hold_builds.h), runs `STEPS prepare STAGE RELEASE`, renames the copies into place itself (release_switch.h), runs
// `STEPS bring-up`, says that the release is installed, removes the older releases, and lets the builds go as it ends.
// It adopts what a step leaves too, and goes on only once that has ended. Nothing else renames or removes, so from the
// moment that it stops, however it stops, nothing more of the switch changes:
// - killed, it can say nothing, and install says what the links show;
// - where install ends first, it stops before its next change, says what the links show, and ends: a hold that
//   outlived its holder would hold up every build;
// - where a helper ends first, builds of its jobs may start, so it stops there too, saying so;
// - where a step or a change fails, it stops there, after the step's words or with the system's;
// - an interrupt, which is every signal whose default ends a program, waits for the switch's end, which is a matter of
//   a few renames, so that the installation is all of one release; during a step it goes on to the step, which ends as
//   its traps say; during the removal of the older releases it stops the removal between two files. A signal that
//   install was started to ignore, as under nohup, stays ignored in both processes and in the steps.
#pragma once

#include <string>

#include "tools/holdbuilds/release_switch.h"

struct InstallRun {
  /// Install's descriptor of var/install.lock, which the steps inherit, so that the lock lasts as long as they do.
  int lock = -1;
  ReleaseSwitch release;
  /// The program of install's steps.
  std::string steps;
};

/// Returns install's status: 0 once all is done, 1 where something failed or the hold ended first, 128 and the signal
/// where an interrupt stopped it, or came while the repository was brought up.
int runInstall(const InstallRun& run);
