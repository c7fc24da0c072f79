// The command that looks through every setting for what is wrong or odd. What it finds does not affect its status.
#include <map>
#include <utility>

#include "shell/catalogue/lookups.h"
#include "shell/frame/command.h"
#include "shell/frame/polling.h"
#include "shell/frame/records.h"
#include "shell/machine_groups/lookups.h"
#include "shell/machines/lookups.h"
#include "shell/settings/setting_options.h"

namespace QmshSettings {
namespace {

/// Knows which families, racks and machines exist. Of a list that could not be fetched, nothing is called missing.
/// Such a list, or one with a gap, makes the command end with 1: its findings are not to be relied on.
class ScopeDirectory {
 public:
  ScopeDirectory(ShellSession& session, const std::vector<FolderRecord>& folders) : session_(session) {
    session.attempt([&] { families_ = getAvailableFamilies(session); });
    session.attempt([&] { racks_ = getVRacksFromFolders(session, folders, Purpose::Listing); });
  }

  bool lacksFamily(int id) const { return id > 0 && families_ && !findFamily(*families_, id); }
  bool lacksRack(int id) const { return id > 0 && racks_ && !findByIdOrUniqueName(*racks_, id, {}); }
  bool lacksMachine(int id) {
    if (id <= 0) return false;
    if (!machineExists_.contains(id)) machineExists_[id] = succeeds([&] { getMachineById(session_, id); });
    return !machineExists_[id];
  }

 private:
  ShellSession& session_;
  std::optional<std::vector<FamilyRecord>> families_;
  std::optional<std::vector<VRackRecord>> racks_;
  std::map<int, bool> machineExists_;
};

std::vector<std::string> scopesOf(const SettingRecord& setting) {
  std::vector<std::string> scopes;
  for (const auto& [kind, id] : {std::pair("Family", setting.scopefamily),
                                 {"Virtual Rack", setting.scopevirtualrack},
                                 {"Machine", setting.scopemachine}}) {
    if (id > 0) scopes.push_back(text::cat("Scope ", kind, ' ', id, ' '));
  }
  return scopes;
}

struct Check {
  bool fails;
  std::string message;
};

std::vector<Check> checksOf(const SettingRecord& s, ScopeDirectory& directory, std::int64_t now) {
  using text::cat;
  const auto scopes = scopesOf(s);
  return {
      {s.parent > 0, cat("Warning. Parent id is  ", s.parent, " but only -1 is really supported at this time.")},
      {s.targetname.empty(), "Error. Empty target name!"},
      {s.jobid > 0 && s.recipeid <= 0, cat("Error. Has valid Job id ", s.jobid, " but no recipe id!")},
      {directory.lacksFamily(s.scopefamily),
       cat("Error. Scope Family id  ", s.scopefamily, ", that family id is not valid")},
      {directory.lacksRack(s.scopevirtualrack),
       cat("Error. Scope Virtual Rack id  ", s.scopevirtualrack, ", that virtual rack id is not valid")},
      {directory.lacksMachine(s.scopemachine),
       cat("Error. Scope Machine id  ", s.scopemachine, ", that machine id is not valid.")},
      {scopes.size() > 1, "Info. Has multiple scopes set; " + text::join(scopes, "")},
      {s.rankid <= 0, "Error. Has an invalid setting rank id."},
      {s.rankvalue == 0, "Error. Has a zero setting rank value."},
      {s.lmd > now, "Error. setting timestamp is dated in the future."},
  };
}

int checkSettingsCommand(ShellSession& session, const Setting2OptionData&) {
  const auto folders = getFolderTypes(session);
  const auto settings = getSettingsOfFolders(session, {.all = true}, folders);
  std::cout << std::unitbuf;  // The user is waiting for each line.
  printLine("This can take significant time to run...");
  const std::int64_t now = currentTimeSeconds();
  ScopeDirectory directory(session, folders);

  const Columns report{.columns = {{"id", 6}, {"settingkey", -24}, {"Folder", -7}, {"message"}}, .gap = " : "};
  bool headed = false;
  for (const SettingRecord& setting : settings) {
    const FolderRecord* folder = findByIdOrUniqueName(folders, setting.folder, {});
    for (const Check& check : checksOf(setting, directory, now)) {
      if (!check.fails) continue;
      if (!std::exchange(headed, true)) report.printHeader();
      report.printRow(setting.id, setting.key, folder ? folder->name : std::to_string(setting.folder), check.message);
    }
  }
  return 0;
}

const CommandGroup<Setting2OptionData> kCommands = {
    {.verb = "check",
     .noun = "settings",
     .options = {},
     .refusesWords = true,
     .help = {.lines = {"Prints warnings about erroneous and unusual settings.",
                        "It may take a long time to before you see output", "and may run slowly."}},
     .prepare = loadRanks,
     .run = checkSettingsCommand},
};

}  // namespace
}  // namespace QmshSettings
