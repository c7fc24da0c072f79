// Stores Windows roles, each linked to its sub-roles and to the family's applications that serve it.
//
// Only what is missing is added, so a run that was cut short is completed by the next.
#pragma once

#include "import/srvroleload/role_set.h"

class Repo;

/// Throws ToolFailure: with the status Software if the family's applications cannot be listed.
void writeServerRoles(const WindowsRoleSet& roles, Repo* repo, int familyID);
