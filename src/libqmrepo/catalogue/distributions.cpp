/*
 * Maps distributions to their table and finds them by id or by name within a family. The
 * constructors set the search fields and then try to load, and load refuses a search that has
 * neither id nor name. The invariants tie a distribution to a family and keep its name unique
 * there, so two families may each use the same name.
 */
#include "libqmrepo/catalogue/distributions.h"

#include <utility>

#include "common/text.h"
#include "libqmrepo/catalogue/families.h"

// The lmb and lmd members are not declared in QMDistribution but come from StampedRecord.
const RecordType<QMDistribution> QMDistribution::kType{
    .table = {"distributions",
              {{"id", &QMDistribution::id_},
               {"name", &QMDistribution::name_},
               {"family", &QMDistribution::family_id_},
               {"lmb", &QMDistribution::lmb_},
               {"lmd", &QMDistribution::lmd_}}},
    .statements = {.load = QM_STMT_getDistribution,
                   .insert = QM_STMT_newDistribution,
                   .update = QM_STMT_updateDistribution},
    .loading = {.prefix = "getFromDatabase",
                .noMatch = "No such Distribution",
                .ambiguous = "ID, name/family ID do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same name/family ID!"},
    .pushing = {.statementPrefix = "pushToDatabase: ",
                .noNewID = "Unable to get new Distribution id, entry not created"},
};

QMDistribution::QMDistribution(Repo* repo, int id) : StampedRecord(repo, id) { tryLoad(); }

QMDistribution::QMDistribution(Repo* repo, std::string name, int familyID)
    : StampedRecord(repo), name_(std::move(name)), family_id_(familyID) {
  tryLoad();
}

void QMDistribution::getDistributions(Repo* repo, int familyID, std::vector<QMDistribution>& distributions) {
  // For a family id of 0 or -1 the condition stays empty, so the listing covers the whole table.
  list(repo, "getDistributions", QM_STMT_getDistributions, Where().addIf(familyID > 0, "family = ?", familyID),
       distributions);
}

void QMDistribution::load() {
  if (!isStored() && name_.empty()) {
    throw QMIncompleteException("14QMDistribution: " + loadFailure("need ID or name for Distribution."));
  }
  // Id and name can point to different rows. With id 8 set and a first match of id 2, the lambda
  // returns true.
  loadOnly(Where("id = ? OR (name = ? AND family = ?)", id_, name_, family_id_), [this](const QMDistribution& first) {
    return (isStored() && id_ != first.id_) || (contradicts(name_, first.name_) && family_id_ != first.family_id_);
  });
}

void QMDistribution::check() const {
  demand(!name_.empty(), "Invariant failed - distribution name is empty.");
  // The family is looked up by its id, and the distribution is refused unless that object reports
  // itself up to date.
  demand(QMFamily(repo_, family_id_).isUpToDate(), text::cat("Invariant failed - invalid family ID ", family_id_, '.'));
  demandUnique(Where("name = ? AND family = ?", name_, family_id_), "Invariant failed - duplicate name.");
}
