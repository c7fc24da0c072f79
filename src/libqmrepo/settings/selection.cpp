#include "libqmrepo/settings/selection.h"

#include <algorithm>
#include <iterator>

#include "common/vocabulary/setting_order.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/recipes/recipes.h"
#include "libqmrepo/record/loaded.h"
#include "libqmrepo/settings/settings.h"

namespace {

/// What settings are sought for. An id that is not valid, here or in a setting's scope, fits everything.
struct Scope {
  bool admits(const QMSetting2& setting) const {
    const auto fits = [](int given, int scope) {
      return !libqmrepoValidRecordId(given) || !libqmrepoValidRecordId(scope) || given == scope;
    };
    return fits(family, setting.scopefamily) && fits(machine, setting.scopemachine) &&
           fits(vrack, setting.scopevirtualrack);
  }

  int family;
  int machine = -1;
  int vrack = -1;
};

std::vector<QMSetting2> applicableSettings(Repo* repo, int recipeID, const Scope& scope) {
  std::vector<QMSetting2> settings = activeSettings(repo, recipeID);
  std::erase_if(settings, [&](const QMSetting2& setting) { return !scope.admits(setting); });
  return settings;
}

bool sameTarget(const QMSetting2& a, const QMSetting2& b) {
  return settingsApplySort::sectionOf(a.type) == settingsApplySort::sectionOf(b.type) && a.targetname == b.targetname;
}

}  // namespace

std::vector<QMSetting2> activeSettings(Repo* repo, int recipeID) {
  std::vector<QMSetting2> settings;
  std::string errmsg;
  orThrow(getAvailableSetting2Info(repo, recipeID, -1, QMFolderType::active(repo).getID(), settings, errmsg), errmsg);
  return settings;
}

int getSettings2AsIfDab(Repo* repo, int familyID, std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    if (!libqmrepoValidRecordId(familyID)) throw QMInvalidKeyException("Invalid family ID provided.");
    const Scope scope{loaded<QMFamily>(repo, familyID).getID()};
    std::ranges::move(applicableSettings(repo, -1, scope), std::back_inserter(set_out));
    return 0;
  });
}

int getSettings2AsIfJob(Repo* repo, int recipeID, int familyID, int machineID, int vrackID,
                        std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const bool hasRecipe = libqmrepoValidRecordId(recipeID);
    if (!hasRecipe && !libqmrepoValidRecordId(familyID)) throw QMInvalidKeyException("Invalid family id provided.");
    const int family =
        hasRecipe ? loaded<QMRecipeInfo>(repo, recipeID).getFamilyID() : loaded<QMFamily>(repo, familyID).getID();

    std::vector<QMSetting2> settings =
        applicableSettings(repo, hasRecipe ? recipeID : -1, {family, machineID, vrackID});
    std::ranges::sort(settings, settingsApplySort::applySettingsSort<QMSetting2>);
    const QMSetting2* previous = nullptr;
    for (const QMSetting2& setting : settings) {
      const bool wins = !previous || !sameTarget(*previous, setting);
      if (wins || setting.flags.isSet(QM_SF_MULTIVALUE)) set_out.push_back(setting);
      previous = &setting;
    }
    return 0;
  });
}
