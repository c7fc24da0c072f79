// The daemon that runs the builds which qmrepod queues.
#pragma once

/// All of `main`. Returns only if the daemon cannot start.
int runJobDaemon(int argc, char** argv);
