// What velkaqm can list on standard output.
#pragma once

#include "tools/velkaqm/request.h"

class Repo;

/// False if there is no module file at all.
bool listModules(bool longFormat);

// These throw ToolFailure if nothing could be read.

/// All packages or the conflicting ones, as the mode says.
void listPackages(Repo* repo, int familyID, const VelkaRequest& request);
void listExclusions(Repo* repo, int familyID, const VelkaRequest& request);
