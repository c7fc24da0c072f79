// All that a list of server roles pulls in. The size estimate of a recipe and its build both use this walk, so that
// they agree.
//
// Failures are logged, and thrown as QMRepoException. What was appended until then stays.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "libqmrepo/catalogue/dependencies.h"

/// Appends the dependencies of the named roles and of whatever they lead to, breadth first, each once. Two of them may
/// have the same destination. Unknown names are skipped, but a family without any role is a failure.
///
/// A role's own conditional dependencies are left out. Deeper ones are taken, but what they lead to is left out, even
/// if another path reaches it later.
void loadServerRoleDependencies(Repo* repo, int familyID, const std::vector<std::string>& roleNames,
                                std::vector<QMDependency>& result);

/// One step of that walk: marks the source's dependencies as seen, and appends those that were not, unless the source
/// was reached `via` a conditional one.
void appendDependenciesOf(Repo* repo, int familyID, QMDependencyObject source, QMDepEnforcement via,
                          std::set<int>& seen, std::vector<QMDependency>& result);
