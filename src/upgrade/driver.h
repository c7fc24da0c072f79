// repoupgrade: applies the updates that a repository lacks, and records how far it got.
#pragma once

#include <string>

/// Returns the exit status: 0 only if the repository is now current.
int runUpgrade(char* programName);

/// The upgrade takes no word at all: a request for help must not upgrade the repository. Prints the usage, returns 1.
int refuseArguments(const std::string& programName);
