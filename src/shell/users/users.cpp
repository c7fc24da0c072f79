// The commands on users. A user is never removed, only moved to another folder.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/system/folders.h"
#include "shell/users/auth.h"

namespace QmshAuth {

std::vector<UserRecord> getAllUsers(ShellSession& session) {
  return recordsOf(session.call("Unable to find any users", &Vux::getAllUsers).uinfo, [](const t__UserInfo& user) {
    return UserRecord{user.id, textOf(user.name), user.folder};
  });
}

namespace {

int identifyFolder(ShellSession& session, const std::string& name) {
  const auto folders = orFail([&] { return getFolderTypes(session); }, "Failed to get folder data.");
  const auto id = folderIdForName(folders, name);
  if (!id) fail("Failed to identify '", name, "' folder.");
  return *id;
}

int printUsersCommand(ShellSession& session, const AuthOptionData& options) {
  const std::string folder = options.folder.empty() ? kActiveFolder : options.folder;
  const int folderId = identifyFolder(session, folder);
  auto users = getAllUsers(session);
  if (users.empty()) {
    printError("No users are accessible. ");
    return 0;
  }
  std::erase_if(users, [&](const UserRecord& user) { return user.folder != folderId; });
  if (users.empty()) {
    printError("No users are accessible in folder '", folder, "'.");
    return 0;
  }
  kIdAndName.printHeader();
  for (const UserRecord& user : users) kIdAndName.printRow(user.id, user.name);
  return 0;
}

int addUserCommand(ShellSession& session, const AuthOptionData& options) {
  const std::string& name = options.userName;
  const auto users = getAllUsers(session);
  if (findByIdOrName(users, -1, name)) fail("User '", name, "' already exists.");
  session.callChecked(text::cat("Unable to create new user '", name, "'."), &Vux::newUser, name);
  return 0;
}

int moveUserToFolder(ShellSession& session, const AuthOptionData& options, const std::string& folder) {
  const std::string& name = options.userName;
  if (options.userId < 1 && name.empty()) fail("Either a user name or user ID must be provided.");
  const auto users = getAllUsers(session);
  const UserRecord* user = findByIdOrName(users, options.userId, name);
  if (!user) fail("User '", name.empty() ? std::to_string(options.userId) : name, "' does not exist.");

  session.call(text::cat("Unable to move user '", user->name, "' to folder '", folder, "'."), &Vux::setUserInfo,
               user->id, identifyFolder(session, folder));
  printLine("User '", user->name, "' successfully moved to folder '", folder, "'.");
  return 0;
}

int moveUserCommand(ShellSession& session, const AuthOptionData& options) {
  return moveUserToFolder(session, options, options.folder);
}

int deleteUserCommand(ShellSession& session, const AuthOptionData& options) {
  return moveUserToFolder(session, options, kDeletedFolder);
}

const Option kFolder("folder", "f", "folder name", &AuthOptionData::folder, NonEmptyText{});

const CommandGroup<AuthOptionData> kCommands = {
    {.verb = "add",
     .noun = "user",
     .options = {kUser.required()},
     .help = {.lines = {"Add a new user to the Dizedared environment."}},
     .run = addUserCommand},
    {.verb = "delete",
     .noun = "user",
     .options = {kUserId, kUser},
     .help = {.lines = {"Delete (move to the 'Deleted' folder) a user from the Dizedared environment."}},
     .run = deleteUserCommand},
    {.verb = "move",
     .noun = "user",
     .options = {kUserId, kUser, kFolder.required()},
     .help = {.lines = {"Move a user to a new folder."}},
     .run = moveUserCommand},
    {.verb = "print",
     .noun = "users",
     .options = {kFolder},
     .help = {.lines = {"With no '--folder' option, print only users in the 'Active' folder."}},
     .run = printUsersCommand},
};

}  // namespace
}  // namespace QmshAuth
