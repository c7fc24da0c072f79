#include "libqmrepo/settings/hooks.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/text.h"
#include "libqmrepo/machines/machines.h"
#include "libqmrepo/permissions.h"
#include "libqmrepo/recipes/recipes.h"
#include "libqmrepo/record/loaded.h"
#include "libqmrepo/settings/selection.h"
#include "libqmrepo/settings/setting_keys.h"
#include "libqmrepo/settings/settings.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

using Settings = std::vector<QMSetting2>;
using Groups = std::vector<std::string>;

/// The settings that a recipe holds already, found by their target.
class HeldSettings {
 public:
  HeldSettings() = default;
  explicit HeldSettings(Settings settings) {
    for (QMSetting2& setting : settings) byTarget_[setting.targetname].push_back(std::move(setting));
  }

  bool setting_known_already(const QMSetting2& setting) const {
    const auto candidates = byTarget_.find(setting.targetname);
    return candidates != byTarget_.end() && std::ranges::count(candidates->second, setting) > 0;
  }

 private:
  std::map<std::string, Settings> byTarget_;
};

bool hasParent(const QMSetting2& setting) { return libqmrepoValidRecordId(setting.parent); }

QMSetting2 boundTo(QMSetting2 setting, int recipeid, int jobid) {
  setting.dabid = recipeid;
  setting.jobid = jobid;
  return setting;
}

/// The complaint, if a setting names a parent that is not among them.
std::optional<std::string> NeededSet2ParentMissing(const Settings& settings) {
  std::set<int> ids;
  for (const QMSetting2& setting : settings) ids.insert(setting.id);
  const auto isOrphan = [&](const QMSetting2& setting) { return hasParent(setting) && !ids.contains(setting.parent); };
  const auto example = std::ranges::find_if(settings, isOrphan);
  if (example == settings.end()) return std::nullopt;
  return text::cat("There are ", std::ranges::count_if(settings, isOrphan),
                   "settings2 records with missing parent records. Example: setting2 id ", example->id,
                   " is missing parent id ", example->parent, '.');
}

/// Puts parents first: the settings without one, and then, pass by pass, those whose parent has been placed.
Settings verifyParentsPresent(const Settings& settings) {
  if (const auto complaint = NeededSet2ParentMissing(settings)) throw QMInvariantException(*complaint);
  Settings ordered;
  std::set<int> placed;
  const auto placeAll = [&](const auto& isReady) {
    const std::size_t before = ordered.size();
    for (const QMSetting2& setting : settings) {
      if (isReady(setting) && placed.insert(setting.id).second) ordered.push_back(setting);
    }
    return ordered.size() > before;
  };

  placeAll(std::not_fn(hasParent));
  while (ordered.size() < settings.size()) {
    if (!placeAll([&](const QMSetting2& setting) { return placed.contains(setting.parent); }))
      throw QMInvariantException("Missing some parent records, cannot build correct  setting2 for DAB.");
  }
  return ordered;
}

/// Writes the copies in one burst, and then throws the first failure if there was one. A copy's parent is the copy of
/// the original's, or 0 if none was written.
void WriteSetting2ToDab(Repo* repo, const Settings& settings, int recipeid, int jobid, const HeldSettings& held = {}) {
  if (settings.empty()) return;
  const Settings parentFirst = verifyParentsPresent(settings);
  std::map<int, int> copyOf;
  std::optional<std::string> firstFailure;

  Transaction transaction(repo);
  for (const QMSetting2& setting : parentFirst) {
    QMSetting2 copy = boundTo(setting, recipeid, jobid);
    if (held.setting_known_already(copy)) continue;
    if (hasParent(setting)) copy.parent = copyOf[setting.parent];
    std::string errmsg;
    if (const int id = newSetting2(repo, &copy, errmsg); libqmrepoValidRecordId(id)) {
      copyOf[setting.id] = id;
    } else if (!firstFailure) {
      firstFailure = errmsg;
    }
  }
  transaction.commit();
  if (firstFailure) throw QMRepoException(*firstFailure, false);
}

void libqmrepoAppendSettings2ToDAB(Repo* repo, int recipeid, const std::string& user, const Groups& groups,
                                   const Settings& settings) {
  if (settings.empty()) return;
  Settings present = activeSettings(repo, recipeid);
  std::erase_if(present, [&](const QMSetting2& setting) { return !okToInclude(setting, user, groups); });
  WriteSetting2ToDab(repo, settings, recipeid, -1, HeldSettings(std::move(present)));
}

Settings machineAndRackSettings(Repo* repo, int recipeid) {
  Settings settings;
  std::string errmsg;
  const int folder = QMFolderType::active(repo).getID();
  orThrow(getAvailableSetting2InfoForRack(repo, recipeid, -1, folder, settings, errmsg), errmsg);
  return settings;
}

/// Which settings that lack their parent are passed over. The others stop the copy.
enum class Orphans { All, OfPassedOver };

/// Takes out what cannot be copied: the settings whose key is gone, and then those that lack their parent.
void passOverUnbindable(Repo* repo, Settings& settings, Orphans orphans, std::vector<PassedOver>& passedOver) {
  std::set<int> taken;
  const auto passOver = [&](const auto& reasonFor) {
    return std::erase_if(settings, [&](const QMSetting2& setting) {
      std::optional<std::string> reason = reasonFor(setting);
      if (!reason) return false;
      taken.insert(setting.id);
      passedOver.push_back({setting, std::move(*reason)});
      return true;
    });
  };
  passOver([&](const QMSetting2& setting) -> std::optional<std::string> {
    if (QMSettingKey(repo, setting.key, -1, {}).exists()) return std::nullopt;
    return "Unable to match setting key " + setting.key;
  });

  std::set<int> ids;
  const auto orphaned = [&](const QMSetting2& setting) -> std::optional<std::string> {
    if (!hasParent(setting) || ids.contains(setting.parent)) return std::nullopt;
    if (orphans == Orphans::OfPassedOver && !taken.contains(setting.parent)) return std::nullopt;
    return text::cat("Its parent setting ", setting.parent, " is not bound with it.");
  };
  // Taking out a parent orphans its children in turn.
  do {
    ids.clear();
    for (const QMSetting2& setting : settings) ids.insert(setting.id);
  } while (passOver(orphaned) > 0);
}

void hookLateBindingDabSettings(Repo* repo, int recipeid, const std::string& user, const Groups& groups,
                                std::vector<PassedOver>& passedOver) {
  Settings global = machineAndRackSettings(repo, -1);
  const HeldSettings held(machineAndRackSettings(repo, recipeid));
  std::erase_if(global, [&](const QMSetting2& setting) {
    return !okToInclude(setting, user, groups) || held.setting_known_already(boundTo(setting, recipeid, -1));
  });
  // Any of them could otherwise stop every job of every recipe, such as one whose parent the recipe holds already.
  passOverUnbindable(repo, global, Orphans::All, passedOver);
  libqmrepoAppendSettings2ToDAB(repo, recipeid, user, groups, global);
}

void requireID(int id, const std::string& complaint) {
  if (!libqmrepoValidRecordId(id)) throw QMInvalidKeyException(complaint);
}

}  // namespace

int hookSettings2ToDAB(Repo* repo, int newrecipeid, const std::string& user, const Groups& groups,
                       std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    requireID(newrecipeid, "Invalid recipe ID provided.");
    const int family = loaded<QMRecipeInfo>(repo, newrecipeid).getFamilyID();
    Settings settings;
    if (std::string reason; getSettings2AsIfDab(repo, family, settings, reason) < 0)
      throw QMRepoException(text::cat("Unable to find settings2 records (", reason, ")."), false);
    libqmrepoAppendSettings2ToDAB(repo, newrecipeid, user, groups, settings);
    return newrecipeid;
  });
}

int hookCombineDAB(Repo* repo, int targetrecipeid, int inputrecipeid, const std::string& user, const Groups& groups,
                   std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    requireID(inputrecipeid, "hookCombineDAB invalid input recipe ID provided.");
    requireID(targetrecipeid, "hookCombineDAB invalid target recipe ID provided.");
    libqmrepoAppendSettings2ToDAB(repo, targetrecipeid, user, groups, activeSettings(repo, inputrecipeid));
    return targetrecipeid;
  });
}

int hookSettings2ToJob(Repo* repo, int jobid, int recipeid, int machineid, int vrackid, const std::string& user,
                       const Groups& groups, std::vector<PassedOver>& passedOver, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    requireID(recipeid, "hookSettings2ToJob() not provided with valid recipe id");
    requireID(jobid, "hookSettings2ToJob() not provided with valid job id");
    if (!libqmrepoValidRecordId(vrackid)) vrackid = libqmrepoGetVrackIdGivenMachine(repo, machineid);
    requireID(vrackid, text::cat("hookSettings2toJob unable to get vrack from machineid ", machineid));

    hookLateBindingDabSettings(repo, recipeid, user, groups, passedOver);
    Settings settings;
    if (std::string reason; getSettings2AsIfJob(repo, recipeid, -1, machineid, vrackid, settings, reason) < 0)
      throw QMRepoException("hookSettings2ToJob() failing, settings not created: " + reason, false);
    // A parent that the selection leaves out is the recipe's fault, and stops the job.
    passOverUnbindable(repo, settings, Orphans::OfPassedOver, passedOver);
    WriteSetting2ToDab(repo, settings, recipeid, jobid);
    return jobid;
  });
}
