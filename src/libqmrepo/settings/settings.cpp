/*
 * Writes settings to their table and reads them back. A write passes through storedForm(), which
 * scrambles, checks and completes a copy, and then bindSettingToStmtAndWrite(), which picks the
 * place of the value and stores row and file in one transaction. A read passes through
 * listSettings(), which selects rows, fetches target files, adds rank names and unscrambles values
 * before it touches the caller's list. Failures travel as exceptions inside and become a result
 * and an error text in reportingErrors().
 */
#include "libqmrepo/settings/settings.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "common/text.h"
#include "common/vocabulary/setting_order.h"
#include "libqmrepo/record/table.h"
#include "libqmrepo/settings/ranks.h"
#include "libqmrepo/settings/setting_keys.h"
#include "libqmrepo/settings/target_files.h"
#include "libqmrepo/sqlite/repo.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

// The limits count bytes, as std::string::size() does, so a name in UTF-8 may hold fewer
// characters than the number says.
constexpr std::size_t kLongestValueInRow = 126;
constexpr std::size_t kLongestKey = 255;
constexpr std::size_t kLongestRelativeKey = 127;
constexpr std::size_t kLongestTargetName = 255;
constexpr std::size_t kLongestType = 63;
constexpr std::size_t kLongestOwner = 31;
// A longer modifier is cut to this length, whereas a field that breaks one of the limits on keys,
// names and types turns the whole setting down.
constexpr std::size_t kLongestModifier = 15;

/// The columns scopepackage, scopeuser and scopegroup have no use, and keep their default of -1.
const Table<QMSetting2> kSettings{"settings2",
                                  {{"id", &QMSetting2::id},
                                   {"parent", &QMSetting2::parent},
                                   {"key", &QMSetting2::key},
                                   {"relative_key", &QMSetting2::relative_key},
                                   {"targetname", &QMSetting2::targetname},
                                   {"targetcontents", &QMSetting2::targetcontents},
                                   {"targetfileid", &QMSetting2::targetfileid},
                                   {"registry", &QMSetting2::registry},
                                   {"actiontypeid", &QMSetting2::actiontypeid},
                                   {"type", &QMSetting2::type},
                                   {"rankid", &QMSetting2::rankid},
                                   {"rankvalue", &QMSetting2::rankvalue},
                                   {"scopefamily", &QMSetting2::scopefamily},
                                   {"scopedistribution", &QMSetting2::scopedistribution},
                                   {"scopemachine", &QMSetting2::scopemachine},
                                   {"scopevirtualrack", &QMSetting2::scopevirtualrack},
                                   {"flags", &QMSetting2::flags},
                                   {"recipeid", &QMSetting2::dabid},
                                   {"jobid", &QMSetting2::jobid},
                                   {"acl", &QMSetting2::acl},
                                   {"user_name", &QMSetting2::user_name},
                                   {"group_name", &QMSetting2::group_name},
                                   {"user_perm", &QMSetting2::user_perm},
                                   {"group_perm", &QMSetting2::group_perm},
                                   {"other_perm", &QMSetting2::other_perm},
                                   {"folder", &QMSetting2::folder},
                                   {"lmb", &QMSetting2::lmb},
                                   {"lmd", &QMSetting2::lmd}}};

// Writing

/// Readers go by the row's own flag, so it is made to tell what was done to the value.
void encrypt_secure_setting(Repo* repo, QMSetting2& setting) {
  // The key is looked up by name. An unknown name leaves it not up to date, which ends the write
  // before anything is stored.
  const QMSettingKey key(repo, setting.key);
  if (!key.isUpToDate()) throw QMRepoException("Unable to match setting key " + setting.key);
  if (key.getFlags().isSet(QM_SF_SECURE)) {
    setting.flags.set(QM_SF_SECURE);
    setting.targetcontents = repo->encrypt(std::move(setting.targetcontents));
  } else {
    // A flag that came in with the setting would otherwise make readers unscramble a value that
    // was stored plain.
    setting.flags.reset(QM_SF_SECURE);
  }
}

void limit(const std::string& field, std::size_t longest, const char* complaint) {
  if (field.size() > longest) throw QMRangeException(complaint);
}

/// Looks up the action type and the rank, where they are given by name only.
void resolveNames(Repo* repo, QMSetting2& setting) {
  std::string errmsg;
  // A valid id wins: the name beside it is neither looked up nor compared with it.
  if (!libqmrepoValidRecordId(setting.actiontypeid)) {
    setting.actiontypeid = libqmrepo_getActionTypeId(repo, libqmrepo_safe_printable_string(setting.type), errmsg);
    if (!libqmrepoValidRecordId(setting.actiontypeid)) throw QMInvalidKeyException(errmsg);
  }
  if (!libqmrepoValidRecordId(setting.rankid)) {
    setting.rankid = libqmrepo_getRankValueFromName(repo, libqmrepo_safe_printable_string(setting.rankname),
                                                    setting.rankname, &setting.rankvalue, errmsg);
    if (!libqmrepoValidRecordId(setting.rankid)) throw QMInvalidKeyException(errmsg);
  }
}

/// The setting as it is stored, or the reason why it cannot be.
QMSetting2 storedForm(Repo* repo, QMSetting2 setting, const std::string& modifier) {
  // Scrambling comes before the place is chosen, so the length that decides, the comparison with
  // the present target file and the text written are all those of the stored form.
  encrypt_secure_setting(repo, setting);
  std::string safer;
  std::string errmsg;
  orThrow(libqmrepo_validate_key_name(setting.key, safer, errmsg), errmsg);
  limit(setting.key, kLongestKey, "Key is too long. Use a shorter key. ");
  limit(setting.relative_key, kLongestRelativeKey, "Relative Key is too long. Use a shorter relative key. ");
  limit(setting.targetname, kLongestTargetName, "Target name is too long. Use a shorter target name. ");
  limit(setting.type, kLongestType, "Settings type is too long. It is likely just wrong.");
  resolveNames(repo, setting);
  limit(setting.user_name, kLongestOwner, "User name is too long to be usable. ");
  limit(setting.group_name, kLongestOwner, "Group name is too long to be useable.");
  // A modifier of 20 bytes keeps its first 15; an empty one stays empty.
  setting.lmb = modifier.substr(0, kLongestModifier);
  setting.lmd = secondsNow();
  return setting;
}

enum class ValuePlace { Row, SameFile, NewFile };

// The present target file is read only when the value needs one at all. A value of 3000 bytes that
// comes back unchanged with its file id gives SameFile; if only its group permission differs, it
// gives NewFile. A setting without a valid file id also gives NewFile.
ValuePlace placeForValue(Repo* repo, const QMSetting2& setting) {
  const std::size_t length = setting.targetcontents.size();
  if (!needsTargetFile(setting)) {
    traceSummary("bindSettingToStmtAndWrite: setting2  is simple set %d len %zu\n", setting.targetfileid, length);
    return ValuePlace::Row;
  }
  if (targetFileMatches(repo, setting)) {
    traceSummary("bindSettingToStmtAndWrite: setting2  unchanged targetfile %d len %zu\n", setting.targetfileid,
                 length);
    return ValuePlace::SameFile;
  }
  return ValuePlace::NewFile;
}

void updateTargetFileId(Repo* repo, int id, int fileID) {
  try {
    query(repo, QM_STMT_updateTargetFileId, "UPDATE settings2 SET targetfileid = ? WHERE id = ?", fileID, id).execute();
  } catch (const QMRepoException&) {
    traceSummary("bindSettingToStmtAndWrite: setting2 updateTargetFileId failed = -1 key id %d targetfileid %d\n", id,
                 fileID);
    // The exception leaves bindSettingToStmtAndWrite() before its commit, so the row is not kept
    // without its file.
    throw QMRepoException("Failed to update dentry in Setting2. Setting not complete.");
  }
  traceSummary("updateTargetFileId: setting2 targetfileid = %d set\n", fileID);
}

/// The row comes first, because a new target file is named after its id.
int bindSettingToStmtAndWrite(Repo* repo, QMSetting2 setting, bool isnewrecord) {
  const ValuePlace place = placeForValue(repo, setting);
  // Two copies are needed: `row` is what the table gets, while `setting` keeps the full value and
  // receives the new id for writeTargetFile().
  QMSetting2 row = setting;
  // The row holds the value or a file id, not both. Row keeps the value and drops the file id,
  // SameFile keeps the id and drops the value, and NewFile has neither until updateTargetFileId()
  // fills in the id.
  if (place != ValuePlace::Row) row.targetcontents.clear();
  if (place != ValuePlace::SameFile) row.targetfileid = -1;

  // Covers up to three writes: the row, the new target file and the file id put into the row. An
  // exception from any of them skips the commit.
  Transaction transaction(repo);
  if (isnewrecord) {
    setting.id = kSettings.inserting(repo, QM_STMT_newSetting2, row).insert();
  } else {
    kSettings.updating(repo, QM_STMT_newSetting2Info, row).execute();
  }
  traceSummary("bindSettingToStmtAndWrite: new setting2 id = %d\n", setting.id);
  if (place == ValuePlace::NewFile) {
    traceSummary("bindSettingToStmtAndWrite: setting2  not simple set, new targetfile %d\n", setting.targetfileid);
    updateTargetFileId(repo, setting.id, writeTargetFile(repo, setting));
  }
  transaction.commit();
  return setting.id;
}

// Reading

/// The matching rows, completed with what lies elsewhere: their target files and the names of their ranks.
std::vector<QMSetting2> read_setting2_fields(Repo* repo, QMLibqmStmtId statement, const Where& where) {
  std::vector<QMSetting2> settings;
  kSettings.select(repo, statement, where, settings);
  std::string errmsg;
  // All ranks are fetched once for the whole list, rather than once for each setting.
  std::vector<QMSettingRank> ranks;
  orThrow(getSettingRanks(repo, ranks, errmsg), errmsg);
  for (QMSetting2& setting : settings) {
    // The row of such a setting has an empty value, which the file's contents replace. They are
    // still scrambled if the key is secure.
    if (libqmrepoValidRecordId(setting.targetfileid)) readTargetFile(repo, setting);
    const auto rank = std::ranges::find(ranks, setting.rankid, &QMSettingRank::id);
    // A rank id that matches no known rank is not an error; the name is then left as the select
    // left it.
    if (rank != ranks.end()) setting.rankname = rank->name;
  }
  return settings;
}

void decrypt_secure_settings(Repo* repo, std::vector<QMSetting2>& settings) {
  for (QMSetting2& setting : settings) {
    // Goes by the flag in the row, so a later change to the flags of the key does not affect
    // values already stored. It must run after the target files are read, since their contents are
    // scrambled too.
    if (setting.flags.isSet(QM_SF_SECURE)) setting.targetcontents = repo->decrypt(std::move(setting.targetcontents));
  }
}

/// A failure appends nothing.
int listSettings(Repo* repo, QMLibqmStmtId statement, const Where& where, std::vector<QMSetting2>& set_out,
                 std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    // Everything that can fail works on this local list, and the caller's list grows only once it
    // is complete.
    std::vector<QMSetting2> settings = read_setting2_fields(repo, statement, where);
    decrypt_secure_settings(repo, settings);
    std::ranges::move(settings, std::back_inserter(set_out));
    return 0;
  });
}

// With a valid job id the recipe is ignored: job 7 and recipe 3 select on job 7 alone. Without
// one, the recipe is compared as well, so job -1 and recipe 3 select the rows of recipe 3 that
// have no job.
Where belongingTo(int dabid, int jobid, int folder) {
  return Where("jobid = ? AND folder = ?", jobid, folder).addIf(!libqmrepoValidRecordId(jobid), "recipeid = ?", dabid);
}

int getSettings2ForJobHelper(Repo* repo, const std::string& actionTypeName, int jobid, std::vector<QMSetting2>& set_out,
                             std::string& errmsg) {
  constexpr int kActiveFolder = 1;
  if (!libqmrepoValidRecordId(jobid)) return -1;
  const int actionType = libqmrepo_getActionTypeId(repo, actionTypeName, errmsg);
  if (!libqmrepoValidRecordId(actionType)) return -1;

  // The caller's list may already hold settings. They stay in front and in their order, because
  // sorting starts behind them.
  const auto held = std::ssize(set_out);
  const int result =
      listSettings(repo, QM_STMT_getSettingsForJob,
                   belongingTo(-1, jobid, kActiveFolder).add("actiontypeid = ?", actionType), set_out, errmsg);
  // Times are in whole seconds, so two settings for one target can tie. The stable sort then
  // leaves them in the order in which they were read.
  std::ranges::stable_sort(set_out.begin() + held, set_out.end(), {},
                           [](const QMSetting2& setting) { return std::tie(setting.targetname, setting.lmd); });
  return result;
}

}  // namespace

// A variable of 126 bytes stays in the row, and one of 127 goes to a file. A setting of any type
// other than these two goes to a file even when its value is empty. On a write this sees the
// stored form, so the length of a secure value is that of its scrambled text.
bool needsTargetFile(const QMSetting2& setting) {
  return setting.targetcontents.size() > kLongestValueInRow ||
         (setting.type != settingsApplySort::SetVariable && setting.type != settingsApplySort::AppendToFile);
}

int newSetting2(Repo* repository, const QMSetting2* setting_val, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    // storedForm() works on a copy, so the caller's setting keeps its plain value, its names and
    // its id.
    return bindSettingToStmtAndWrite(repository, storedForm(repository, *setting_val, setting_val->user_name), true);
  });
}

// Runs the same checks as a new setting. The file id that the setting carries matters: if it is
// lost, an unchanged long value is written to another file.
int setSetting2Info(Repo* repository, const std::string& user, const QMSetting2* setting, std::string& errmsg) {
  return reportingErrors(
      errmsg, [&] { return bindSettingToStmtAndWrite(repository, storedForm(repository, *setting, user), false); });
}

int getSetting2ForKey(Repo* repository, int keyID, std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return listSettings(repository, QM_STMT_getSettingsForKey, Where("id = ?", keyID), set_out, errmsg);
}

int getAllAvailableSetting2Info(Repo* repository, int folder, std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return listSettings(repository, QM_STMT_getAllAvailableSettings, Where("folder = ?", folder), set_out, errmsg);
}

int getAvailableSetting2Info(Repo* repository, int dabid, int jobid, int folder, std::vector<QMSetting2>& set_out,
                             std::string& errmsg) {
  return listSettings(repository, QM_STMT_getAvailableSettings, belongingTo(dabid, jobid, folder), set_out, errmsg);
}

int getAvailableSetting2InfoForRack(Repo* repository, int dabid, int jobid, int folder,
                                    std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return listSettings(repository, QM_STMT_getAvailableSettings,
                      belongingTo(dabid, jobid, folder).add("scopemachine > 0 OR scopevirtualrack > 0"), set_out,
                      errmsg);
}

int getSetVariableSettings2ForJob(Repo* repoHandle, int jobid, std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return getSettings2ForJobHelper(repoHandle, settingsApplySort::SetVariable, jobid, set_out, errmsg);
}

int getWriteToFileSettings2ForJob(Repo* repoHandle, int jobid, std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return getSettings2ForJobHelper(repoHandle, settingsApplySort::WriteToFile, jobid, set_out, errmsg);
}

int getAppendToFileSettings2ForJob(Repo* repoHandle, int jobid, std::vector<QMSetting2>& set_out, std::string& errmsg) {
  return getSettings2ForJobHelper(repoHandle, settingsApplySort::AppendToFile, jobid, set_out, errmsg);
}
