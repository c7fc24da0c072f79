// How settings travel: from the global ones to a new recipe, from one recipe to another, and from a recipe to a job.
//
// Each hook writes copies, and returns the id of the recipe or job that got them. A recipe is not given what it already
// holds in a form that the user may read. A setting that cannot be copied makes the hook fail, but the others are
// still stored.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/settings/setting.h"

class Repo;

/// Gives a new recipe the global settings for its family.
int hookSettings2ToDAB(Repo* repo, int newrecipeid, const std::string& user, const std::vector<std::string>& groups,
                       std::string& errmsg);

/// Gives the target recipe the input recipe's settings.
int hookCombineDAB(Repo* repo, int targetrecipeid, int inputrecipeid, const std::string& user,
                   const std::vector<std::string>& groups, std::string& errmsg);

/// A global setting that a recipe could not be given, and why.
struct PassedOver {
  QMSetting2 setting;
  std::string reason;
};

/// Gives a new job the settings of its recipe that apply on its machine. A rack id of -1 stands for the machine's rack.
///
/// Machines and racks come later than many recipes. So the recipe is first given the global settings for any of them
/// that it lacks and the user may read, and it keeps those whatever becomes of the job. Those that cannot be copied, as
/// when their key is gone, would otherwise stop every job of every recipe: they are passed over, into `passedOver`.
int hookSettings2ToJob(Repo* repo, int jobid, int recipeid, int machineid, int vrackid, const std::string& user,
                       const std::vector<std::string>& groups, std::vector<PassedOver>& passedOver,
                       std::string& errmsg);
