// Racks and build groups are created, changed and described in the same way. Only their words differ.
#pragma once

#include <string>
#include <string_view>

#include "service/frame/conversions.h"
#include "service/frame/ownership.h"
#include "service/machines/machines.h"

struct GroupKind {
  /// What the record is called: in most places, in the faults of an update, and before an id.
  std::string_view title;
  std::string_view noun;
  std::string_view label;

  QMPrivilege::ActionType create;
  QMPrivilege::ActionType manage;
  QMPrivilege::ActionType access;
};

/// All that an update sends.
struct GroupState {
  std::string name;
  Ownership ownership;
  int folderID;
};

/// Returns the id of the new record, which lies in the folder "Active".
template <class Group>
int createGroup(Request& request, const GroupKind& kind, const char* hmac, const char* name) {
  checkArgument(!isEmpty(name), text::cat("Invalid (NULL or empty) ", kind.title, " name."));
  request.authorize(hmac, {kind.create});
  Group group(request.repo(), name, request.activeFolder());
  getDefaultOwnership(request, kind.title).applyTo(group);
  request.stamp(group);

  const std::string creation = text::cat("create new ", kind.title, " '", name, "'.");
  request.store(group, ": Failed to " + creation,
                {.duplicate = ": Unable to " + creation,
                 .duplicateDetail = text::cat("Active ", kind.title, " with the same name already exists.")});
  return group.getID();
}

void updateGroup(const Request& request, const GroupKind& kind, auto group, const GroupState& wanted) {
  const bool changed = request.requireForChanges(
      {{kind.manage, wanted.ownership != Ownership::of(group) || wanted.folderID != group.getFolderID()},
       {kind.access, wanted.name != group.getName()}},
      text::cat(kind.title, " '", group.getName(), '\''));
  if (!changed) return;
  request.requireAccess(group, Access::Write, kind.label);
  const auto folder =
      request.load<QMFolderType>(wanted.folderID, "folder", ": Unable to get folder data.",
                                 text::cat(": Failed to get data for folder (id = ", wanted.folderID, ")."));

  wanted.ownership.applyTo(group);
  request.stamp(group.setName(wanted.name).setFolder(folder));
  const int id = group.getID();
  request.store(group, text::cat(": Failed to update ", kind.noun, " data for ", kind.label, " (id = ", id, ")."),
                {.duplicate = text::cat(": Unable to rename ", kind.noun, " (id = ", id, ") to '", wanted.name, "'."),
                 .duplicateDetail = text::cat("Active ", kind.noun, " with the same name already exists.")});
}

inline constexpr auto toSoapGroup = [](const Request& request, const auto& group, auto& info) {
  info.name = request.copy(group.getName());
  info.id = group.getID();
  info.folder = group.getFolderID();
  toSoapOwnership(request, group, info);
};
