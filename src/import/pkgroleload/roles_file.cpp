/*
 * Keeps an XML text for each family as a file in the repository, under a path made from the
 * family's id. Storing writes the dentry first, because its id is needed to attach the contents,
 * and commits the two together. Fetching goes from the path to an id and from there to the
 * contents. Both take the path from pathOf, which is what lets a later run find the copy.
 */
#include "import/pkgroleload/roles_file.h"

#include <vector>

#include "common/options/tool_failure.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/transaction.h"
#include "toolkit/import_records.h"

namespace {

// Copies are looked up by full path, so a change here would hide those already stored.
constexpr char kDirectory[] = "/@Dizedared@";
constexpr int kNoFamily = -1;
constexpr int kAnyPackage = 0;
// In octal: the owner may read and write, everyone else may only read.
constexpr mode_t kMode = 0644;

std::string serverRolesFileName(int familyID) { return text::cat("server-roles-", familyID); }

// Family 12 gives "/@Dizedared@/server-roles-12".
std::string pathOf(int familyID) { return text::cat(kDirectory, '/', serverRolesFileName(familyID)); }

[[noreturn]] void failAtPath(std::string_view doing, const std::string& path, const std::string& reason) {
  throw ToolFailure(kExceptionHeading, "Database error ", doing, " '", path, "' (message: ", reason, ").");
}

[[noreturn]] void failAtFile(std::string_view doing, int id, const std::string& reason) {
  throw ToolFailure(kExceptionHeading, "Database error ", doing, " file (id = ", id, "), (message: ", reason, ").");
}

/// -1 if there is none: the file is found by its path, and can do without a parent.
int directoryID(Repo* repo) {
  std::vector<int> ids;
  std::string errmsg;
  // The result is not checked, because an empty list, for whatever cause, simply leads to -1.
  getFileIDofPath(repo, kNoFamily, kDirectory, kAnyPackage, ids, errmsg);
  return ids.empty() ? -1 : ids.front();
}

}  // namespace

void storeServerRolesFile(Repo* repo, int familyID, const std::string& xml) {
  const QMFileInfo info{.parentID = directoryID(repo), .pathname = pathOf(familyID), .lmb = kImportUser};
  QMBFile file{.mode = kMode};
  file.insertStringContent(xml);
  try {
    Transaction transaction(repo);
    std::string errmsg;
    const int id = orThrow(newOrUpdateDentry(repo, info, file, errmsg), errmsg);
    if (setFileContents(repo, id, file, /*issymlink=*/0, kImportUser, errmsg) < 0) failAtFile("populating", id, errmsg);
    // Reached only when both the dentry and its contents have been written, since each failure
    // above leaves the block by an exception.
    transaction.commit();
  } catch (const QMRepoException& error) {
    failAtPath("creating file", info.pathname, error.message());
  }
}

void fetchServerRolesFile(Repo* repo, int familyID, std::string& xml) {
  const std::string path = pathOf(familyID);
  std::vector<int> ids;
  std::string errmsg;
  if (getFileIDofPath(repo, kNoFamily, path, kAnyPackage, ids, errmsg) < 0) {
    failAtPath("looking up pathname", path, errmsg);
  }
  // Having no copy is not an error: the caller's text stays empty, and loadGroups turns to the
  // local disk.
  if (ids.empty()) return;
  std::vector<QMBFile> files;
  // Older copies remain under the same path, so getting the newest one depends on getFileIDofPath
  // listing it first.
  if (getFileWithInfo(repo, ids.front(), files, errmsg) < 0) failAtFile("retrieving", ids.front(), errmsg);
  if (!files.empty() && !files.front().contents.empty()) xml = std::move(files.front().contents);
}
