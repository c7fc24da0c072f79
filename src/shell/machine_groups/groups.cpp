#include "shell/machine_groups/groups.h"

#include "shell/frame/permission_option.h"
#include "shell/frame/records.h"

namespace {

using Data = GroupOptionData;

void requireIdOrName(const GroupKind& kind, const Data& options, std::string_view lead = " ",
                     std::string_view equals = "=") {
  if (options.id != 0 || !options.name.empty()) return;
  fail(lead, "Option --", kind.word, "=name or --", kind.word, "id", equals, "number required");
}

/// A name beside an id would rename the group.
void refuseIdWithName(const Data& options, std::string_view verb) {
  if (options.id != 0 && !options.name.empty()) fail("Providing both id and name for ", verb, " is not allowed.");
}

GroupRecord chooseGroup(const GroupKind& kind, const std::vector<GroupRecord>& groups, const Data& options) {
  if (options.id < 1 && options.name.empty()) fail("Either ", kind.fullName, " name or id must be provided.");
  const GroupRecord* group = findByIdOrUniqueName(groups, options.id, options.name);
  if (!group) fail(kind.capitalName, " not found (id wrong or name wrong or name not unique) ");
  return *group;
}

/// The service takes only whole records, so this reads one, edits it and sends it back.
int changeGroup(const GroupKind& kind, ShellSession& session, const Data& options) {
  const auto folders = getFolderTypes(session);
  GroupRecord group = chooseGroup(kind, kind.fetch(session, folders), options);
  applyIfGiven(group.name, options.name);
  applyIfGiven(group.user, options.user);
  applyIfGiven(group.group, options.group);
  if (options.permission != 0) group.permission = splitPermissionDigits(options.permission);
  if (!options.folder.empty()) {
    const auto folderId = folderIdForName(folders, options.folder);
    if (!folderId) {
      fail("Failed to move ", kind.fullName, " '", group.name, "', because folder '", options.folder,
           "' does not exist.");
    }
    if (kind.requireMovable) kind.requireMovable(session, group);
    group.folder = *folderId;
  }
  printLine(kind.store(session, text::cat("Unable to update ", kind.name, " '", group.name, "'"), group));
  return 0;
}

}  // namespace

GroupOptions::GroupOptions(const GroupKind& kind, std::string idShortName, std::string_view owned)
    : id(Option(text::cat(kind.word, "id"), std::move(idShortName), text::cat(kind.word, " id number"), &Data::id,
                kGroupNumber)
             .valueName(text::cat("argument is ", kind.word, " id number"))),
      idToMove(id.valueName(text::cat(kind.word, " id number"))),
      name(Option(std::string(kind.word), "n", text::cat(kind.word, " name"), &Data::name,
                  NonEmptyText{"--{option} argument option is empty string."})
               .valueName(text::cat("arument is ", kind.word, " name"))),
      folder("folder", "f", "folder name", &Data::folder, NonEmptyText{}),
      user(Option("username", "u", text::cat(owned, " owner's username"), &Data::user, NonEmptyText{})
               .valueName("username")),
      group(Option("groupname", "g", text::cat(owned, " owner's groupname"), &Data::group, NonEmptyText{})
                .valueName("group name")),
      permission(permissionOption("p", &Data::permission)) {}

std::vector<std::string> testHelpLines(const GroupKind& kind) {
  return {text::cat("If the specified ", kind.name, " exists its id is printed on standard output"),
          "and 0 is returned as the exit code. ", "If it does not exist or the command is not correctly specified ",
          "a message is printed on standard error and non-zero is returned ", "as the exit code."};
}

int addGroup(const GroupKind& kind, ShellSession& session, const GroupOptionData& options) {
  // The service refuses only an active namesake; a deleted one would make the name useless for finding either.
  const auto groups = kind.fetch(session, getFolderTypes(session));
  if (findByIdOrName(groups, -1, options.name)) fail(kind.name, " name ", options.name, " already in use.");
  printLine(kind.create(session, text::cat("Unable to add ", kind.name, " '", options.name, "'"), options.name));
  return 0;
}

int updateGroup(const GroupKind& kind, ShellSession& session, const GroupOptionData& options) {
  requireIdOrName(kind, options);
  return changeGroup(kind, session, options);
}

int moveGroup(const GroupKind& kind, ShellSession& session, const GroupOptionData& options) {
  refuseIdWithName(options, "move");
  return updateGroup(kind, session, options);
}

int deleteGroup(const GroupKind& kind, std::string_view lead, ShellSession& session, GroupOptionData options) {
  requireIdOrName(kind, options, lead);
  refuseIdWithName(options, "delete");
  options.folder = kDeletedFolder;
  return changeGroup(kind, session, options);
}

FolderRecord listedFolder(ShellSession& session, const GroupOptionData& options) {
  const std::string name = options.folder.empty() ? kActiveFolder : options.folder;
  const auto id = folderIdForName(getFolderTypes(session), name);
  if (!id) fail("Unknown Folder ", name, " requested.");
  return {*id, name};
}

void printGroups(const GroupKind& kind, const std::vector<GroupRecord>& groups, int folderId,
                 const GroupOptionData& options, const std::function<void(const GroupRecord&)>& afterRow) {
  const auto selected = [&](const GroupRecord& group) {
    if (group.folder != folderId) return false;
    return options.id != 0 ? group.id == options.id : options.name.empty() || group.name == options.name;
  };
  const Columns table{{{kind.idTitle, 7}, {"name", -25}, {"user", -8}, {"group", -8}, {"permissions"}}};
  if (std::ranges::any_of(groups, selected)) table.printHeader();
  for (const GroupRecord& group : groups) {
    if (!selected(group)) continue;
    table.printRow(group.id, group.name, group.user, group.group, permissionString(group.permission));
    if (afterRow) afterRow(group);
  }
}

void requireGroupToTest(const GroupKind& kind, const GroupOptionData& options) {
  requireIdOrName(kind, options, " ", "==");
}

int testedGroupId(const std::vector<GroupRecord>& groups, const GroupOptionData& options) {
  const GroupRecord* group = findByIdOrName(groups, options.name.empty() ? options.id : -1, options.name);
  return group ? group->id : 0;
}
