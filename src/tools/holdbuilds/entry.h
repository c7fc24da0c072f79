// holdbuilds' command line, which scripts/install gives it.
#pragma once

/// holdbuilds STAGE RELEASE STEPS, which scripts/install becomes: it opens the lock of the installation (makeLocks),
/// holds the installation, runs `STEPS prepare STAGE RELEASE`, which copies the release beside its place, then switches
/// to it itself, then runs `STEPS bring-up`, which brings the repository up, and lets the builds go at its end (see
/// install.h).
int holdBuilds(int argc, char** argv);
