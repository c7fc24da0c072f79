// An application needs its parent, and those that its `requires_` names: a list with colons, in any letter case.
#pragma once

#include <vector>

#include "libqmrepo/applications/apps.h"

/// Those of the family's applications whose ids are wanted, with all that they need: each once, and after what it
/// needs unless they need each other. Ids and names that match nothing are ignored; of equal names the first counts.
std::vector<QMAppInfo> applicationClosure(const std::vector<QMAppInfo>& family, const std::vector<int>& wanted);
