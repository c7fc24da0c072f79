// The table `settings2`.
//
// A short value for a variable or an append lies in the row, every other in a target file (target_files.h); the value
// of a secure key is scrambled in both. Callers see neither: they give and get plain values.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/settings/setting.h"

class Repo;

/// Whether the value is one of those that lie in a target file.
bool needsTargetFile(const QMSetting2& setting);

// The writers store the row and its target file, or neither, and return the row's id.

/// The setting's id is ignored, and its owner counts as the modifier.
int newSetting2(Repo* repository, const QMSetting2* setting_val, std::string& errmsg);
/// Rewrites the row of the setting's id, with `user` as the modifier. That there is no such row is no failure.
int setSetting2Info(Repo* repository, const std::string& user, const QMSetting2* setting, std::string& errmsg);

// These lists are in id order.

/// The one setting with this id, which despite the name is not that of a key.
int getSetting2ForKey(Repo* repository, int keyID, std::vector<QMSetting2>& set_out, std::string& errmsg);
int getAllAvailableSetting2Info(Repo* repository, int folder, std::vector<QMSetting2>& set_out, std::string& errmsg);
/// A job's settings. With job -1 those of the recipe `dabid`, and with both -1 the global ones.
int getAvailableSetting2Info(Repo* repository, int dabid, int jobid, int folder, std::vector<QMSetting2>& set_out,
                             std::string& errmsg);
/// Of those, the ones that are restricted to a machine or a rack.
int getAvailableSetting2InfoForRack(Repo* repository, int dabid, int jobid, int folder,
                                    std::vector<QMSetting2>& set_out, std::string& errmsg);

// A job's active settings of one action type, by target and then oldest first. An invalid job id gives a bare -1.

int getSetVariableSettings2ForJob(Repo* repoHandle, int jobid, std::vector<QMSetting2>& set_out, std::string& errmsg);
int getWriteToFileSettings2ForJob(Repo* repoHandle, int jobid, std::vector<QMSetting2>& set_out, std::string& errmsg);
int getAppendToFileSettings2ForJob(Repo* repoHandle, int jobid, std::vector<QMSetting2>& set_out, std::string& errmsg);
