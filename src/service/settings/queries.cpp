// Reading settings. Each list holds only what the caller may read, with secure values in plain form.
#include <grp.h>
#include <pwd.h>

#include "libqmrepo/settings/selection.h"
#include "libqmrepo/settings/settings.h"
#include "service/frame/conversions.h"
#include "service/jobs/job_info.h"
#include "service/settings/fields.h"
#include "service/settings/settings.h"

namespace {

constexpr char kUnknown[] = "(unknown)";

const char* userName(int uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : kUnknown;
}

const char* groupName(int gid) {
  const group* entry = ::getgrgid(gid);
  return entry ? entry->gr_name : kUnknown;
}

void toSoapTargetFile(const Request& request, const QMSetting2& setting, t__Setting2& item) {
  const bool hasFile = setting.targetfileid > 0;
  item.fileuid = setting.file_uid;
  item.filegid = setting.file_gid;
  item.fileuser = request.copy(hasFile ? userName(setting.file_uid) : "");
  item.filegroup = request.copy(hasFile ? groupName(setting.file_gid) : "");
  item.fileperm.user = setting.file_user_perm;
  item.fileperm.group = setting.file_group_perm;
  item.fileperm.other = setting.file_other_perm;
}

t__long toWire(const Request&, int number) { return number; }
t__string toWire(const Request& request, const std::string& text) { return request.copy(text); }

void toSoapSetting2(const Request& request, const QMSetting2& setting, t__Setting2& item) {
  for (const settingFields::Field& field : settingFields::kFields) {
    std::visit(
        [&](const auto& shape) {
          if (shape.wire) item.*shape.wire = toWire(request, setting.*shape.member);
        },
        field.field);
  }
  item.id = setting.id;
  item.flags = static_cast<int>(setting.flags.to_ulong());
  item.lmb = request.copy(setting.lmb);
  item.lmd = static_cast<int>(setting.lmd);
  item.isMultiValue = setting.flags.isSet(QM_SF_MULTIVALUE);
  item.isSecure = setting.flags.isSet(QM_SF_SECURE);
  toSoapOwnership(request, setting, item);
  toSoapTargetFile(request, setting, item);
}

void toSoapSetting2Array(const Request& request, std::vector<QMSetting2> settings, ArrayOfSetting2& values) {
  request.fill(values, request.readable(std::move(settings)), toSoapSetting2);
}

/// Answers with the rows of `function(repo, ids..., rows, errmsg)`. `which` says in a fault what they are.
void querySettings2(const Request& request, ArrayOfSetting2& values, std::string_view which, const auto& function,
                    const auto... ids) {
  const std::string failed = text::cat(": Failed to get setting data ", which, '.');
  toSoapSetting2Array(request, request.list<QMSetting2>(failed, function, ids...), values);
}

void admitQuery(Request& request, const char* hmac, int settingOrFolderID) {
  checkArgument(settingOrFolderID > 0, "Either a valid key ID or valid folder ID must be provided.");
  request.authorize(hmac, {QMPrivilege::SettingData});
}

enum class FileContents { Sent, Withheld };

int serveTargets(soap* context, std::string_view handlerName, const char* hmac, int jobID,
                 decltype(getSetVariableSettings2ForJob)& settingsOfJob, FileContents fileContents,
                 qmt__SettingTargetResponse& response) {
  const auto toSoapTarget = [&](const Request& request, const QMSetting2& setting, t__SettingTarget& target) {
    const bool withheld = fileContents == FileContents::Withheld && setting.targetfileid > 0;
    target.targetID = setting.targetfileid;
    target.targetName = request.copy(setting.targetname);
    target.targetContents = request.copy(withheld ? std::string_view() : setting.targetcontents);
    target.key = request.copy(setting.key);
  };
  return serve(context, handlerName, [&](Request& request) {
    Arguments().id(jobID, "job").check();
    request.authorize(hmac, {QMPrivilege::SettingData});
    loadJob(request, jobID, Access::Read);
    const std::string failed = text::cat(": Failed to get setting data for job (id = ", jobID, ").");
    request.fill(response.targetList, request.readable(request.list<QMSetting2>(failed, settingsOfJob, jobID)),
                 toSoapTarget);
  });
}

}  // namespace

int qmt__getSetVariableSettings2ForJob(soap* context, const char* hmac, int jobID,
                                       qmt__SettingTargetResponse& response) {
  return serveTargets(context, __func__, hmac, jobID, getSetVariableSettings2ForJob, FileContents::Sent, response);
}

int qmt__getWriteToFileSettings2ForJob(soap* context, const char* hmac, int jobID,
                                       qmt__SettingTargetResponse& response) {
  return serveTargets(context, __func__, hmac, jobID, getWriteToFileSettings2ForJob, FileContents::Withheld, response);
}

int qmt__getAppendToFileSettings2ForJob(soap* context, const char* hmac, int jobID,
                                        qmt__SettingTargetResponse& response) {
  return serveTargets(context, __func__, hmac, jobID, getAppendToFileSettings2ForJob, FileContents::Withheld, response);
}

int qmt__getAllSettings2FromFolder(soap* context, const char* hmac, int folderID, ArrayOfSetting2& values) {
  return serve(context, __func__, [&](Request& request) {
    admitQuery(request, hmac, folderID);
    querySettings2(request, values, text::cat("from folder (id = ", folderID, ')'), getAllAvailableSetting2Info,
                   folderID);
  });
}

int qmt__getSettings2FromFolder(soap* context, const char* hmac, int recipeID, int jobID, int folderID,
                                ArrayOfSetting2& values) {
  return serve(context, __func__, [&](Request& request) {
    admitQuery(request, hmac, folderID);
    const std::string which =
        text::cat("for DAB (id = ", recipeID, ") and job (id = ", jobID, ") from folder (id = ", folderID, ')');
    querySettings2(request, values, which, getAvailableSetting2Info, recipeID, jobID, folderID);
  });
}

int qmt__getSetting2ForKeyID(soap* context, const char* hmac, int id, ArrayOfSetting2& values) {
  return serve(context, __func__, [&](Request& request) {
    admitQuery(request, hmac, id);
    toSoapSetting2Array(request, settingsWithID(request, id), values);
  });
}

int qmt__getSettingsAsIfJob(soap* context, const char* hmac, int recipeid, int familyid, int machineid, int vrackid,
                            ArrayOfSetting2& values) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::SettingData});
    const std::string which = text::cat("as if job: recipe (id = ", recipeid, "),  family (id = ", familyid,
                                        "), for machine (id = ", machineid, ") in VRack (id = ", vrackid, ')');
    querySettings2(request, values, which, getSettings2AsIfJob, recipeid, familyid, machineid, vrackid);
  });
}

int qmt__getSettingsAsIfRecipe(soap* context, const char* hmac, int familyID, ArrayOfSetting2& values) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(familyID, "family").check();
    request.authorize(hmac, {QMPrivilege::SettingData});
    querySettings2(request, values, text::cat("as if recipe: family (id = ", familyID, ')'), getSettings2AsIfDab,
                   familyID);
  });
}
