// What the stack instruction initializeStack stands for: all that hangs below some server roles. A size estimate and
// a build both ask here, so they agree.
#pragma once

#include <list>
#include <set>
#include <string>
#include <vector>

#include "libqmrepo/catalogue/dependencies.h"

/// Appends, breadth first, each dependency that the named roles pull in, once. What `result` holds already is followed
/// too. A role's own conditional dependencies are left out, and so is all that a deeper conditional one leads to.
///
/// An unknown name is passed over, but a family without roles is a failure. Failures are logged, and thrown as
/// QMRepoException.
void loadServerRoleDependencies(Repo* repo, int familyID, const std::vector<std::string>& roleNames,
                                std::list<QMDependency>& result);

/// One step of that walk: marks the source's dependencies as seen, and appends those that were not, unless the source
/// was reached `via` a conditional one.
void appendDependenciesOf(Repo* repo, int familyID, const QMDependencyObject& source, QMDepEnforcement via,
                          std::set<int>& seen, std::list<QMDependency>& result);

/// The words for a QMDependencyType and a QMDepEnforcement in messages; "UNKNOWN" for any other number.
std::string dependencyTypeWord(int type);
std::string enforcementWord(int enforcement);
