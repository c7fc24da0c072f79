// Named texts that a node keeps with its job. Each is a setting of the job.
#include "common/base64.h"
#include "daemons/qmmesgd/handler.h"
#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/settings/settings.h"
#include "messageStub.h"

namespace {

// Saving and reading share this key; it tells these texts from the job's other settings.
constexpr char kJobDataKey[] = "dizedared.job.data";
constexpr char kJobDataOwner[] = "qm.mesg-serv";
constexpr int kNone = -1;

/// The text ends at the first NUL.
std::string decodedText(std::string_view encoded) {
  // Without a NUL, find returns npos and the whole text is kept; "ab", NUL, "cd" becomes "ab".
  const std::string decoded = decodeBase64(encoded);
  return decoded.substr(0, decoded.find('\0'));
}

/// Those in no folder, and then those in "Active", where saveJobData puts its own; each oldest first.
std::vector<QMSetting2> settingsOfJob(Repo* repo, int jobID) {
  std::vector<QMSetting2> settings;
  // Both lookups fill the same vector, so the order of the folders here is the order in which
  // qmt__getJobData searches.
  for (const int folder : {kNone, QMFolderType(repo, QMFolderType::ActiveFolder).getID()}) {
    if (std::string errmsg; getAvailableSetting2Info(repo, kNone, jobID, folder, settings, errmsg) == -1) {
      throw serverFault("No settings Info", errmsg);
    }
  }
  return settings;
}

}  // namespace

int qmt__saveJobData(soap* context, const char* name, int jobID, const char* data,
                     qmt__saveJobDataResponse& /*response*/) {
  return handle(context, [&] {
    // Refused with an HTTP status before the repository is touched.
    if (!name || jobID < 1 || !data) throw HttpError::BadRequest;
    Repo* repo = repositoryOf(context);
    const QMFolderType active(repo, QMFolderType::ActiveFolder);
    // The folder's constructor does not report a failed lookup by itself, so its id may be used
    // only after this check.
    if (!active.isUpToDate()) throw serverFault("Unable to find Active folder");

    const QMSetting2 setting{.key = kJobDataKey,
                             .targetname = name,
                             .targetcontents = decodedText(data),
                             .type = "Write To File",
                             .rankname = "Job",
                             .jobid = jobID,
                             .user_name = kJobDataOwner,
                             .group_name = kJobDataOwner,
                             .folder = active.getID(),
                             .file_group_perm = 4,
                             .file_other_perm = 4};
    // Any result that is not a positive id counts as a failure, and the caller is blamed for it.
    if (std::string errmsg; newSetting2(repo, &setting, errmsg) <= 0) throw clientFault(errmsg, {});
  });
}

int qmt__getJobData(soap* context, const char* name, int jobID, qmt__getJobDataResponse& response) {
  return handle(context, [&] {
    for (const QMSetting2& setting : settingsOfJob(repositoryOf(context), jobID)) {
      // The first match wins, so a setting in no folder comes before one in Active, and an older
      // one before a newer. A null name is compared as an empty one.
      if (setting.key != kJobDataKey || setting.targetname != text::orEmpty(name)) continue;
      // The copy lives in the context's memory, because the settings are gone when the steps
      // return.
      response.data = soap_strdup(context, setting.targetcontents.c_str());
      return;
    }
    throw serverFault("No settings");
  });
}
