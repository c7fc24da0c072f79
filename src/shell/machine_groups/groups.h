// What the commands on virtual racks and on build groups have in common, which is nearly all but their words.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/frame/options.h"
#include "shell/machine_groups/lookups.h"

/// A 0 or an empty text is an option that was not given.
struct GroupOptionData {
  int id = 0;
  std::string name;
  std::string folder;
  std::string user;
  std::string group;
  int permission = 0;
  // Only for build groups.
  bool listMachines = false;
  int machineId = 0;
};

/// One of the two kinds: what it is called, and how the service keeps it.
struct GroupKind {
  /// In commands and options: "buildgroup".
  std::string_view word;
  /// In what is said of adding and updating one: "build group".
  std::string_view name;
  /// In what is said of finding and moving one, within a sentence and at its start.
  std::string_view fullName;
  std::string_view capitalName;
  /// Above the ids of a listing.
  std::string_view idTitle;

  std::vector<GroupRecord> (*fetch)(ShellSession&, const std::vector<FolderRecord>&);
  // These two return the group's id, or report the failure text and end the command.
  int (*create)(ShellSession&, std::string_view failure, const std::string& name);
  int (*store)(ShellSession&, std::string_view failure, const GroupRecord&);
  /// Ends the command if the group must stay in its folder. Null if any may move.
  void (*requireMovable)(ShellSession&, const GroupRecord&) = nullptr;
};

/// A `GroupKind::create` and a `GroupKind::store` through the given operation of the service.
template <auto operation>
int createThrough(ShellSession& session, std::string_view failure, const std::string& name) {
  return session.call(failure, operation, name).id;
}

template <auto operation>
int storeThrough(ShellSession& session, std::string_view failure, const GroupRecord& group) {
  const auto& [user, owners, others] = group.permission;
  return session
      .call(failure, operation, group.id, group.name, group.user, group.group, user, owners, others, group.folder)
      .id;
}

// ---- Options and help ----

inline const Number kGroupNumber{.ifNotNumeric = "--{option} option argument is non-numeric {text}"};

struct GroupOptions {
  /// The last is what the help calls a group that has an owner: "VRack".
  GroupOptions(const GroupKind& kind, std::string idShortName, std::string_view owned);

  Option<GroupOptionData> id;
  Option<GroupOptionData> idToMove;
  Option<GroupOptionData> name;
  Option<GroupOptionData> folder;
  Option<GroupOptionData> user;
  Option<GroupOptionData> group;
  Option<GroupOptionData> permission;
};

std::vector<std::string> testHelpLines(const GroupKind& kind);

// ---- Commands that change a group; each prints its id ----

int addGroup(const GroupKind& kind, ShellSession& session, const GroupOptionData& options);
int updateGroup(const GroupKind& kind, ShellSession& session, const GroupOptionData& options);
int moveGroup(const GroupKind& kind, ShellSession& session, const GroupOptionData& options);
/// `lead` is what the complaint about a missing id and name begins with.
int deleteGroup(const GroupKind& kind, std::string_view lead, ShellSession& session, GroupOptionData options);

// ---- Steps of the commands that print and test ----

/// --folder, or else "Active".
FolderRecord listedFolder(ShellSession& session, const GroupOptionData& options);

/// The table of the groups in the folder that the id or, without one, the name selects; nothing if there are none.
void printGroups(const GroupKind& kind, const std::vector<GroupRecord>& groups, int folderId,
                 const GroupOptionData& options, const std::function<void(const GroupRecord&)>& afterRow = {});

void requireGroupToTest(const GroupKind& kind, const GroupOptionData& options);

/// The id of the first group with the name or, without one, the id; 0 if there is none.
int testedGroupId(const std::vector<GroupRecord>& groups, const GroupOptionData& options);
