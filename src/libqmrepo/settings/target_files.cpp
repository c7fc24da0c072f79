#include "libqmrepo/settings/target_files.h"

#include <sys/stat.h>

#include <vector>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/libqmrepo.h"

namespace {

constexpr int kDigit = 07;
constexpr int kUserShift = 6;
constexpr int kGroupShift = 3;

/// The digits come from clients. Unmasked, they could reach the set-id and type bits.
mode_t permissionBits(const QMSetting2& setting) {
  return (setting.file_user_perm & kDigit) << kUserShift | (setting.file_group_perm & kDigit) << kGroupShift |
         (setting.file_other_perm & kDigit);
}

/// Always a plain file, whatever lies at its path in the operating system: a link would not hold the value, and a
/// set-id bit would let the holder of a setting privilege put a program that runs as anyone into every image.
mode_t modeFor(const QMSetting2& setting) { return S_IFREG | permissionBits(setting); }

}  // namespace

void readTargetFile(Repo* repo, QMSetting2& setting) {
  std::string errmsg;
  std::vector<QMBFile> files;
  orThrow(getFileWithInfo(repo, setting.targetfileid, files, errmsg), errmsg);
  if (files.empty() || files.front().contentsize() < files.front().size) {
    throw QMRepoException(
        text::cat("Unable to get settings2 targetfileid ", setting.targetfileid, " so no contents returned."));
  }

  const QMBFile& file = files.front();
  setting.targetcontents = file.contents.substr(0, file.contents.find('\0'));
  setting.file_uid = static_cast<int>(file.uid);
  setting.file_gid = static_cast<int>(file.gid);
  setting.file_user_perm = static_cast<int>(file.mode >> kUserShift & kDigit);
  setting.file_group_perm = static_cast<int>(file.mode >> kGroupShift & kDigit);
  setting.file_other_perm = static_cast<int>(file.mode & kDigit);
}

bool targetFileMatches(Repo* repo, const QMSetting2& setting) {
  const std::string& value = setting.targetcontents;
  if (!libqmrepoValidRecordId(setting.targetfileid)) return false;
  traceSummary("dentry_contents_match: setting2  id %d entry len %zu\n", setting.targetfileid, value.size());

  std::string errmsg;
  std::vector<QMBFile> files;
  orThrow(getFileWithInfoLimitSize(repo, setting.targetfileid, std::ssize(value), files, errmsg), errmsg);
  if (files.empty()) return false;
  const QMBFile& file = files.front();
  // The whole mode, so that a file written with other bits, as older versions did, is not handed on to copies.
  return file.size == std::ssize(value) && file.contents == value && static_cast<int>(file.uid) == setting.file_uid &&
         static_cast<int>(file.gid) == setting.file_gid && file.mode == modeFor(setting);
}

int writeTargetFile(Repo* repo, const QMSetting2& setting) {
  const int id = writeNewQMNamedDentry(repo, setting.file_uid, setting.file_gid, static_cast<int>(modeFor(setting)),
                                       setting.id, setting.rankid, setting.rankvalue, setting.targetcontents);
  if (libqmrepoValidRecordId(id)) return id;
  traceSummary("bindSettingToStmtAndWrite: setting2 writeNewQMNamedDentry failed = %d key id %d\n", id, setting.id);
  throw QMRepoException("Failed to write dentry to repository. Setting not complete.");
}
