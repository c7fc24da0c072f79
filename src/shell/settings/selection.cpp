#include "shell/settings/selection.h"

#include "shell/catalogue/lookups.h"
#include "shell/frame/records.h"
#include "shell/machine_groups/lookups.h"
#include "shell/machines/lookups.h"
#include "shell/recipes/lookups.h"

namespace QmshSettings {
namespace {

/// "Could not find KIND id 7  name web so no action done REASON."
struct Complaint {
  std::string_view kind;
  std::string_view reason = {};

  [[noreturn]] void raise(int id, std::string_view name) const {
    failUnresolved("Could not find ", kind, " id ", id, "  name ", name, " so no action done", reason, '.');
  }
};

struct Complaints {
  Complaint ifFetchFails;
  Complaint ifNotFound;
};

constexpr Complaints kRecipe{{"recipe", " (recipes error)"}, {"recipe"}};
constexpr Complaints kRack{{"vrack.", " (Vracks error)"}, {"vrack"}};
constexpr Complaints kMachine{{"machine"}, {"machine."}};

/// Of the records that `fetch` returns, the id of the one with the id, or else of the only one with the name.
int resolve(int id, const std::string& name, const Complaints& complaints, const auto& fetch) {
  decltype(fetch()) records;
  if (!succeeds([&] { records = fetch(); })) complaints.ifFetchFails.raise(id, name);
  const auto* record = findByIdOrUniqueName(records, id, name);
  if (!record) complaints.ifNotFound.raise(id, name);
  return record->id;
}

int idOf(const std::optional<int>& option) { return option.value_or(-1); }

bool isNamed(const std::optional<int>& id, const std::string& name) { return idOf(id) > 0 || !name.empty(); }

}  // namespace

int resolveVRack(ShellSession& session, int id, const std::string& name, const std::vector<FolderRecord>& folders) {
  return resolve(id, name, kRack, [&] { return getVRacksFromFolders(session, folders); });
}

void resolveSettingScope(ShellSession& session, Setting2OptionData& options, const std::vector<FolderRecord>& folders) {
  if (isNamed(options.recipeId, options.recipeName)) {
    const int id = idOf(options.recipeId);
    const std::string& name = options.recipeName;
    options.recipeId = resolve(id, name, kRecipe, [&] { return findRecipes(session, id, name, folders); });
  }
  if (idOf(options.scopeFamilyId) <= 0 && !options.scopeFamilyName.empty()) {
    options.scopeFamilyId = familyIdForName(session, options.scopeFamilyName);
    if (!options.scopeFamilyId) failUnresolved("Family name \"", options.scopeFamilyName, "\" is unknown..");
  }
  if (isNamed(options.scopeVirtualRackId, options.scopeVirtualRackName)) {
    options.scopeVirtualRackId =
        resolveVRack(session, idOf(options.scopeVirtualRackId), options.scopeVirtualRackName, folders);
  }
  if (isNamed(options.scopeMachineId, options.scopeMachineName)) {
    const int id = idOf(options.scopeMachineId);
    const std::string& name = options.scopeMachineName;
    options.scopeMachineId = resolve(id, name, kMachine, [&] { return findMachines(session, folders, id, name); });
  }
}

SettingOwner settingOwner(const Setting2OptionData& options) {
  return {.recipeId = idOf(options.recipeId), .jobId = options.jobId, .all = options.all || options.settingId > 0};
}

std::vector<SettingRecord> matchingSettings(std::vector<SettingRecord> candidates, const Setting2OptionData& options,
                                            int folderId) {
  const auto fits = [](const std::string& given, const std::string& field) { return given.empty() || given == field; };
  const auto matches = [&](const SettingRecord& setting) {
    if (options.settingId > 0) return setting.id == options.settingId;
    return fits(options.keyName, setting.key) && fits(options.actionType, setting.type) &&
           fits(options.targetName, setting.targetname) && fits(options.rankName, setting.rankname) &&
           setting.folder == folderId && setting.recipeid == idOf(options.recipeId) && setting.jobid == options.jobId &&
           setting.scopefamily == idOf(options.scopeFamilyId) && setting.scopemachine == idOf(options.scopeMachineId) &&
           setting.scopevirtualrack == idOf(options.scopeVirtualRackId);
  };
  std::erase_if(candidates, std::not_fn(matches));
  return candidates;
}

bool isSingleValued(const SettingRecord& setting) {
  return setting.type == WriteToFile || (setting.type == SetVariable && !setting.isMultiValue);
}

}  // namespace QmshSettings
