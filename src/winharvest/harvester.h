// winharvest: turns Windows media, INF files and MSI packages into packages, registry files and path lists.
#pragma once

#include <string>
#include <vector>

/// Does the one job that the words name, and returns the exit status.
int runHarvester(const std::vector<std::string>& words);
