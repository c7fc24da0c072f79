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

/// A setting that could not be copied into a recipe or a job, and why.
struct PassedOver {
  QMSetting2 setting;
  std::string reason;
};

/// Gives a new job the settings of its recipe that apply on its machine. A rack id of -1 stands for the machine's rack.
///
/// Machines and racks come later than many recipes. So the recipe is first given the global settings for any of them
/// that it lacks and the user may read, and it keeps those whatever becomes of the job.
///
/// A setting whose key is gone cannot be copied. It is passed over, into `passedOver`, and so are its children, and in
/// the late binding every setting whose parent does not come along.
int hookSettings2ToJob(Repo* repo, int jobid, int recipeid, int machineid, int vrackid, const std::string& user,
                       const std::vector<std::string>& groups, std::vector<PassedOver>& passedOver,
                       std::string& errmsg);
