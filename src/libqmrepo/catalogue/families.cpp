#include "libqmrepo/catalogue/families.h"

#include <utility>

const RecordType<QMFamily> QMFamily::kType{
    .table = {"families",
              {{"id", &QMFamily::id_},
               {"name", &QMFamily::name_},
               {"os", &QMFamily::os_},
               {"version", &QMFamily::version_},
               {"arch", &QMFamily::arch_},
               {"flags", &QMFamily::flags_},
               {"lmb", &QMFamily::lmb_},
               {"lmd", &QMFamily::lmd_}}},
    .statements = {.load = QM_STMT_getFamily, .insert = QM_STMT_newFamily, .update = QM_STMT_updateFamily},
    .loading = {.prefix = "8QMFamily:getFromDatabase",
                .noMatch = "No such family ID",
                .ambiguous = "ID, {name,version,arch} do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same {name,version,arch}!"},
    .pushing = {.noNewID = "Unable to get new Family id, entry not created"},
};

QMFamily::QMFamily(Repo* repo, int id) : StampedRecord(repo, id) { tryLoad(); }

QMFamily::QMFamily(Repo* repo, std::string name, std::string version, std::string arch)
    : StampedRecord(repo), name_(std::move(name)), version_(std::move(version)), arch_(std::move(arch)) {
  tryLoad();
}

void QMFamily::getAllFamilies(Repo* repo, std::vector<QMFamily>& families) {
  list(repo, "getAllFamilies", QM_STMT_getAvailableFamilies, Where(), families);
}

bool QMFamily::exists() const {
  return QMFamily(repo_).setName(name_).setVersion(version_).setArch(arch_).loadIfStored();
}

void QMFamily::load() {
  if (!isStored() && (name_.empty() || version_.empty() || arch_.empty())) {
    throw QMIncompleteException(loadFailure("need ID or name, version arch, os tuple for Family."));
  }
  loadOnly(Where("id = ? OR (name = ? AND version = ? AND arch = ?)", id_, name_, version_, arch_),
           [this](const QMFamily& first) {
             return (isStored() && id_ != first.id_) ||
                    (contradicts(name_, first.name_) && contradicts(version_, first.version_) &&
                     contradicts(arch_, first.arch_));
           });
}

void QMFamily::check() const {
  demand(!name_.empty(), "Invariant failed - family name is empty.");
  demand(!version_.empty(), "Invariant failed - family version is empty.");
  demand(!arch_.empty(), "Invariant failed - family arch is empty.");
  demand(!os_.empty(), "Invariant failed - family O/S is empty.");
  demand(arch_ == FamilyArch32Bit || arch_ == FamilyArch64Bit,
         "Invariant failed - family arch must be 'i386' or 'x86_64'.");
  demandUnique(Where("name = ? AND version = ? AND arch = ?", name_, version_, arch_),
               "Invariant failed - duplicate family.");
}
