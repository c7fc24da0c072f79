#include "libqmrepo/applications/registry.h"

#include "common/text.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

/// One of the two tables that link keys and files.
struct LinkTable {
  std::string_view name;
  QMLibqmStmtId filesByKeyID, filesByKeyText, find, insert;
};

constexpr LinkTable kProviders{"reg_providers", QM_STMT_getRegistryProvidersById, QM_STMT_getRegistryProvidersByName,
                               QM_STMT_getRegistryProvider, QM_STMT_insertRegistryProvider};
constexpr LinkTable kUsers{"reg_users", QM_STMT_getRegistryUsersById, QM_STMT_getRegistryUsersByName,
                           QM_STMT_getRegistryUser, QM_STMT_insertRegistryUser};

constexpr const LinkTable& tableOf(RegistryRole role) { return role == RegistryRole::Provider ? kProviders : kUsers; }

constexpr std::string_view kProvidersOfUsedKeys = R"(
  SELECT DISTINCT provider.fileId FROM reg_users used
  JOIN reg_providers provider ON provider.keyId = used.keyId
  JOIN dentries target ON target.FileId = used.fileId
  JOIN dentries providing ON providing.FileId = provider.fileId
  WHERE used.fileId = ? AND providing.family = target.family ORDER BY provider.fileId)";

/// An id without a file record is passed over.
void appendFiles(Repo* repo, const std::vector<int>& fileIDs, std::vector<QMFileInfo>& files) {
  std::string errmsg;
  for (const int fileID : fileIDs) {
    if (getQMFileInfoForFileID(repo, fileID, files, errmsg) < 0) throw QMRepoException(errmsg);
  }
}

std::vector<int> linkedFileIDs(Repo* repo, const LinkTable& table, const QMRegistryEntry& entry, int familyID) {
  const auto select = [&](QMLibqmStmtId id, std::string_view keyTest, const SqlValue& key) {
    // CROSS JOIN keeps the order: a key has a few files, and a family very many.
    const auto sql = text::cat("SELECT link.fileId FROM ", table.name,
                               " link CROSS JOIN dentries de ON de.FileId = link.fileId WHERE link.keyId ", keyTest,
                               " AND de.family = ? ORDER BY link.id");
    return query(repo, id, sql, key, familyID).column<int>();
  };
  if (entry.isValid()) return select(table.filesByKeyID, "= ?", entry.getId());
  return select(table.filesByKeyText, "IN (SELECT id FROM reg_keys WHERE key = ?)", text::lower(entry.getPath()));
}

template <RegistryRole role>
void appendLinks(Repo* repo, const QMRegistryEntry& entry, int familyID, std::vector<QMRegistryLink<role>>& links) {
  std::vector<QMFileInfo> files;
  appendFiles(repo, linkedFileIDs(repo, tableOf(role), entry, familyID), files);
  for (QMFileInfo& file : files) links.emplace_back(entry, std::move(file));
}

void appendKeys(Repo* repo, const LinkTable& table, const QMFileInfo& file, std::vector<QMRegistryEntry>& entries) {
  const auto sql = text::cat("SELECT k.key FROM reg_keys k JOIN ", table.name,
                             " link ON link.keyId = k.id WHERE link.fileId = ? ORDER BY link.id");
  query(repo, sql, file.fileID).forEach([&](Stmt& row) { entries.emplace_back(row.collectText()); });
}

}  // namespace

void QMRegistryEntry::validate(Repo* repo) {
  registry_path_ = text::lower(registry_path_);
  is_valid_ = query(repo, QM_STMT_getRegistryKeys, "SELECT id FROM reg_keys WHERE key = ?", registry_path_).into(id_);
}

void QMRegistryEntry::updateDatabase(Repo* repo) {
  validate(repo);
  if (is_valid_) return;
  id_ = query(repo, QM_STMT_insertRegistryKeys, "INSERT INTO reg_keys(key) VALUES(?)", registry_path_).insert();
  is_valid_ = true;
}

void QMRegistryEntry::getProviders(Repo* repo, int family_id, std::vector<QMRegistryProvider>& providers) const {
  appendLinks(repo, *this, family_id, providers);
}

void QMRegistryEntry::getUsers(Repo* repo, int family_id, std::vector<QMRegistryUser>& users) const {
  appendLinks(repo, *this, family_id, users);
}

template <RegistryRole role>
void QMRegistryLink<role>::validate(Repo* repo) {
  const LinkTable& table = tableOf(role);
  const auto sql = text::cat("SELECT id FROM ", table.name, " WHERE keyId = ? AND fileId = ?");
  registry_.validate(repo);
  is_valid_ = registry_.isValid() && query(repo, table.find, sql, registry_.getId(), file_info_.fileID).into(id_);
}

template <RegistryRole role>
void QMRegistryLink<role>::updateDatabase(Repo* repo) {
  const LinkTable& table = tableOf(role);
  Transaction transaction(repo);
  registry_.updateDatabase(repo);
  validate(repo);
  if (!is_valid_) {
    const auto sql = text::cat("INSERT INTO ", table.name, "(keyId, fileId) VALUES(?, ?)");
    id_ = query(repo, table.insert, sql, registry_.getId(), file_info_.fileID).insert();
  }
  transaction.commit();
  is_valid_ = true;
}

template class QMRegistryLink<RegistryRole::Provider>;
template class QMRegistryLink<RegistryRole::User>;

void getRegUsesList(Repo* repo, const QMFileInfo& fi, std::vector<QMRegistryEntry>& entries) {
  appendKeys(repo, kUsers, fi, entries);
}

void getRegProvidesList(Repo* repo, const QMFileInfo& fi, std::vector<QMRegistryEntry>& entries) {
  appendKeys(repo, kProviders, fi, entries);
}

void getRegBlueprintFiles(Repo* repo, const QMFileInfo& target, std::vector<QMFileInfo>& depend_vec) {
  appendFiles(repo, query(repo, kProvidersOfUsedKeys, target.fileID).column<int>(), depend_vec);
}
