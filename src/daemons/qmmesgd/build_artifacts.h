// The files from which a machine was installed lie in the folder that KTR_BASIC_DIRPATH names. Once its job is
// deployed they are no longer needed.
#pragma once

#include <string>

class Repo;

/// Removes the autoinstall file, or the folder, of the job's machine, and says in one line what happened.
/// Returns -1 if it cannot tell what to remove. A removal that fails shows in the report alone.
int cleanupBuildArtifacts(Repo* repo, int jobID, std::string& report);
