// The first steps of a small tool (common/options/small_tool.h) that works on the repository. Both throw ToolFailure.
#pragma once

#include <memory>

#include "common/options/small_tool.h"
#include "libqmrepo/sqlite/repo.h"

std::unique_ptr<Repo> openRepository(const OptionData& options);

/// The id that was given, which is not looked up, or else that of the family with the name, version and architecture.
int resolveFamilyID(Repo* repo, const OptionData& options);
