// Folders. Every object lies in one; users know them by name and the service by id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/frame/session.h"

/// What builds may use, and what listings show unless told otherwise.
inline constexpr char kActiveFolder[] = "Active";
/// Deleting an object is moving it here.
inline constexpr char kDeletedFolder[] = "Deleted";

struct FolderRecord {
  int id = -1;
  std::string name;
};

std::vector<FolderRecord> getFolderTypes(ShellSession& session);

/// Of two folders with one name, the first. (findByIdOrUniqueName gives neither.)
std::optional<int> folderIdForName(const std::vector<FolderRecord>& folders, std::string_view name);

/// 1 if the list has no folder "Active".
int activeFolderId(const std::vector<FolderRecord>& folders);

/// The folder that a listing shows: the one requested, or "Active" if the name is empty. An unknown one is a failure.
FolderRecord listedFolder(const std::vector<FolderRecord>& folders, std::string_view requested);
