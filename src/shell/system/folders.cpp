#include "shell/system/folders.h"

#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

std::vector<FolderRecord> getFolderTypes(ShellSession& session) {
  return recordsOf(session.call("Unable to find any folders", &Vux::getFolderTypes), [](const t__FolderType& folder) {
    return FolderRecord{folder.id, textOf(folder.name)};
  });
}

std::optional<int> folderIdForName(const std::vector<FolderRecord>& folders, std::string_view name) {
  const FolderRecord* folder = findByIdOrName(folders, -1, name);
  return folder ? std::optional(folder->id) : std::nullopt;
}

int activeFolderId(const std::vector<FolderRecord>& folders) {
  return folderIdForName(folders, kActiveFolder).value_or(1);
}

FolderRecord listedFolder(const std::vector<FolderRecord>& folders, std::string_view requested) {
  const std::string_view name = requested.empty() ? kActiveFolder : requested;
  const auto id = folderIdForName(folders, name);
  if (!id) fail("Unknown folder ", name, " requested.");
  return {*id, std::string(name)};
}

namespace {

int printFoldersCommand(ShellSession& session, const NoOptions&) {
  const auto folders = getFolderTypes(session);
  if (folders.empty()) printError("No folderss are accessible. ");
  printLine(" id name");
  for (const FolderRecord& folder : folders) printLine(padded(folder.id, 3), ' ', padded(folder.name, -24));
  return 0;
}

const CommandGroup<NoOptions> kCommands = {
    {.verb = "print", .noun = "folders", .options = {}, .run = printFoldersCommand},
};

}  // namespace
