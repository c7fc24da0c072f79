// The numbered updates. A repository stores the number up to which it has them all.
#pragma once

#include <string>
#include <vector>

#include "upgrade/statements.h"

struct RepoUpdate {
  int number;
  std::string description;
  Change change;
};

/// Appends the updates in the order in which they are considered.
void initUpdateVec(std::vector<RepoUpdate>& updates);

/// The updates that are kept out of that table, because they drop data that nothing reads any more.
std::vector<RepoUpdate> unregisteredUpdates();
