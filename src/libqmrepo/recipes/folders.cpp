#include "libqmrepo/recipes/folders.h"

#include <utility>

#include "libqmrepo/record/loaded.h"

const RecordType<QMFolderType> QMFolderType::kType{
    .table = {"folders", {{"id", &QMFolderType::id_}, {"name", &QMFolderType::name_}}},
    .statements = {.load = QM_STMT_getFolder},
    .loading = {.prefix = "12QMFolderType:getFromDatabase",
                .noMatch = "No such ID or name",
                .ambiguous = "ID, name do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same name!"},
};

QMFolderType::QMFolderType(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

QMFolderType::QMFolderType(Repo* repo, std::string name) : Record(repo), name_(std::move(name)) { tryLoad(); }

QMFolderType QMFolderType::active(Repo* repo) { return loaded<QMFolderType>(repo, ActiveFolder); }

void QMFolderType::getAllFolders(Repo* repo, std::vector<QMFolderType>& folders) {
  list(repo, "getAllFolders", QM_STMT_getFolderTypes, Where(), folders);
}

void QMFolderType::load() {
  demand(isStored() || !name_.empty(), loadFailure("need ID or name for Folder."));
  loadOnly(Where("id = ? OR name = ?", id_, name_), [this](const QMFolderType& first) {
    return (isStored() && id_ != first.id_) || contradicts(name_, first.name_);
  });
}
