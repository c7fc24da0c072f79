// A check of the harvester's building blocks, in memory, with which every run starts.
#pragma once

/// Prints a line for each group of checks that fails, and says whether all passed.
bool FRunUnitTests();
