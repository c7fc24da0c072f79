// The copy of a family's comps file that the repository keeps, as /@Dizedared@/server-roles-FAMILY.
//
// A distribution may be imported a disc at a time, and only one disc has the file. Failures are thrown as
// ToolFailure.
#pragma once

#include <string>

class Repo;

/// Adds a new dentry. Older ones stay.
void storeServerRolesFile(Repo* repo, int familyID, const std::string& xml);

/// Reads the newest copy. If there is none, or it is empty, `xml` stays as it is.
void fetchServerRolesFile(Repo* repo, int familyID, std::string& xml);
