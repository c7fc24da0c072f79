// The daemon through which machines that boot over the network become machine records.
#pragma once

/// All of `main`. Returns only if the daemon cannot start.
int runInventoryDaemon(int argc, char** argv);
