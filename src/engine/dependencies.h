// The two instructions that follow the repository's dependency records. The packages and files that those name are
// added, unless a package is excluded; the applications are queued.
#pragma once

#include <string>

struct JobRun;

/// Blueprints the package's files. With --packagedep it first adds what the package itself depends on, one level deep.
int runBlueprintPackageID(JobRun& run, int packageID);

/// Adds all that the roles lead to. Their names are separated by commas or blanks.
int initializeServerRoles(JobRun& run, const std::string& roles);
