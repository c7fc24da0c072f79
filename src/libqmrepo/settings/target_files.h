// A setting's target file: the dentry that holds a value which is not kept in the row. It is a regular file with the
// owner and permissions that the setting gives it, and nothing more.
//
// Copies of a setting share the file. So it never changes once it is written, and is never deleted: a setting with
// another value, owner or mode gets a new one. All three functions throw QMRepoException.
#pragma once

#include "libqmrepo/settings/setting.h"

class Repo;

/// Fills in the value as it is stored, and the file's owner and permissions.
void readTargetFile(Repo* repo, QMSetting2& setting);

/// Whether the file that the setting names has its value, owner and permissions.
bool targetFileMatches(Repo* repo, const QMSetting2& setting);

/// Writes a new file for a setting that has its id, and returns the file's.
int writeTargetFile(Repo* repo, const QMSetting2& setting);
