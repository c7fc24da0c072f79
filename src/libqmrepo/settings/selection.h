// Which settings would apply. Nothing is written here, and only the folder "Active" is read.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/settings/setting.h"

class Repo;

/// A recipe's own settings in id order, or the global ones for recipe -1. Throws QMRepoException.
std::vector<QMSetting2> activeSettings(Repo* repo, int recipeID);

/// What a new recipe would get: the global settings that are not restricted to another family, in id order.
int getSettings2AsIfDab(Repo* repo, int familyID, std::vector<QMSetting2>& set_out, std::string& errmsg);

/// What a job of the recipe would get or, without a recipe, one of a new recipe of the family: in the order of
/// application, the winning setting for each target and the multi-valued ones behind it. A machine or rack id that is
/// not valid rules nothing out.
int getSettings2AsIfJob(Repo* repo, int recipeID, int familyID, int machineID, int vrackID,
                        std::vector<QMSetting2>& set_out, std::string& errmsg);
