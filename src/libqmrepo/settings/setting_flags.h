// The flags of a setting key, which its settings take over.
#pragma once

#include "libqmrepo/record/flag_set.h"

enum QMSettingFlag {
  QM_SF_MULTIVALUE = 0,  ///< several settings for one target can apply at once
  QM_SF_UNSAFE = 1,      ///< a cached build cannot be reused when the value differs
  QM_SF_BUILTIN = 2,     ///< defined by the system, and free to have any name
  QM_SF_TEMPLATE = 3,    ///< the name holds a placeholder, as in "node.<interface>.ip"
  QM_SF_SECURE = 4,      ///< values are stored scrambled
};

using QMSettingFlagSet = FlagSet<5>;
