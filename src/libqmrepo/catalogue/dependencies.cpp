/*
 * Stores directed links between objects and lists them by example. A link is searched by its id or
 * by its ends, and the same condition on the ends serves both loading and the collision test
 * before an insert. The listings turn the fields that are set into filters, while store demands
 * that all of them are set. setDependencies builds on this by pushing one new link per
 * destination.
 */
#include "libqmrepo/catalogue/dependencies.h"

#include <bit>
#include <string>
#include <string_view>

#include "common/text.h"

namespace {

// Labels serve the text of refusals. A mask has no case of its own, so 12 (package and file)
// becomes "Unknown<12>".
std::string labelOf(QMDependencyType type) {
  switch (type) {
    case QM_DEP_TYPE_SERVER_ROLE: return "Server role";
    case QM_DEP_TYPE_TESAPP: return "Application";
    case QM_DEP_TYPE_PACKAGE: return "Package";
    case QM_DEP_TYPE_DENTRY: return "File";
    case QM_DEP_TYPE_DEPENDENCY: return "Dependency";
    case QM_DEP_TYPE_FAMILY: return "Family";
    case QM_DEP_TYPE_RECIPE: return "Recipe";
    case QM_DEP_TYPE_UCI_TABLE: return "UCI Table";
    default: return text::cat("Unknown<", static_cast<int>(type), '>');
  }
}

// A package with id 7 reads "{Package:7}".
std::string depObjectAsText(const QMDependencyObject& end) {
  return text::cat('{', labelOf(end.type), ':', end.id, '}');
}

bool isSet(const QMDependencyObject& end) { return end.type != QM_DEP_TYPE_UNKNOWN && end.id != -1; }

/// Neither unset nor a mask.
bool isOneValue(int bits) { return std::has_single_bit(static_cast<unsigned>(bits)); }

/// The "+" keeps SQLite to the index of sources: nearly every package has the same few destinations.
Where between(const QMDependencyObject& source, const QMDependencyObject& destination) {
  // Callers narrow this further: exists adds the domain, load adds the family.
  return Where("src_type = ? AND src_obj_id = ? AND dest_type = ? AND +dest_obj_id = ?", source.type, source.id,
               destination.type, destination.id);
}

}  // namespace

// Each end is one struct member spread over two columns, so its type and id are reached through a
// second member pointer.
const RecordType<QMDependency> QMDependency::kType{
    .table = {"dependencies",
              {{"id", &QMDependency::id_},
               {"family_id", &QMDependency::family_id_},
               {"src_type", &QMDependency::src_, &QMDependencyObject::type},
               {"src_obj_id", &QMDependency::src_, &QMDependencyObject::id},
               {"dest_type", &QMDependency::dest_, &QMDependencyObject::type},
               {"dest_obj_id", &QMDependency::dest_, &QMDependencyObject::id},
               {"domain", &QMDependency::domain_},
               {"enforcement", &QMDependency::enforcement_}}},
    .statements = {.load = QM_STMT_getDependency,
                   .insert = QM_STMT_insertDependency,
                   .update = QM_STMT_updateDependency},
    .loading = {.prefix = "getFromDatabase"},
    .pushing = {.unchecked = {},
                .statementPrefix = "pushToDatabase: ",
                .noNewID = "Unable to get new dependency id, dependency not created"},
    .stored = Stored::UnlessMinusOne,
};

QMDependency::QMDependency(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

QMDependency::QMDependency(Repo* repo, int familyID, const QMDependencyObject& source,
                           const QMDependencyObject& destination)
    : Record(repo), family_id_(familyID), src_(source), dest_(destination) {}

// The family and the enforcement are left out of the condition, so a link that differs just in
// these still counts as the same.
bool QMDependency::exists() const { return anyRow("exists", {}, between(src_, dest_).add("domain = ?", domain_)); }

void QMDependency::getAllDependencies(std::vector<QMDependency>& results) const {
  // A filter is added just for a field with one definite value. A destination type of 4 gives
  // "dest_type = 4", whereas 12 has two bits and 0 has none, so either leaves the type open.
  Where example;
  example.addID("family_id", family_id_)
      .addIf(isOneValue(src_.type), "src_type = ?", src_.type)
      .addID("src_obj_id", src_.id)
      .addIf(isOneValue(dest_.type), "dest_type = ?", dest_.type)
      .addID("dest_obj_id", dest_.id)
      .addIf(isOneValue(domain_), "domain = ?", domain_)
      .addIf(isOneValue(enforcement_), "enforcement = ?", enforcement_);
  list(repo_, "getAllDependencies", {}, example, results);
}

void QMDependency::getDependencies(std::vector<QMDependency>& results) const {
  // Without this demand an unset source would add no filter, and the links of other sources would
  // be listed too.
  demand<QMRepoException>(isSet(src_), "getDependencies: Source object not fully specified");
  getAllDependencies(results);
}

void QMDependency::getDependors(std::vector<QMDependency>& results) const {
  demand<QMRepoException>(isSet(dest_), "getDependors: Destination object not fully specified");
  getAllDependencies(results);
}

void QMDependency::load() {
  // A set id decides alone, and the ends are ignored. Otherwise the ends and the family are
  // compared but not the domain, so among links that differ just in domain the first one found is
  // loaded.
  if (isStored()) {
    loadFirst<QMRepoException>(Where("id = ?", id_), "No such ID");
  } else {
    loadFirst<QMRepoException>(between(src_, dest_).add("family_id = ?", family_id_), "No such name");
  }
}

void QMDependency::store() {
  const auto refusal = [this](std::string_view what) {
    return QMRepoException(pushFailure(text::cat(what, " - ", depObjectAsText(src_), " -> ", depObjectAsText(dest_))));
  };
  // Completeness is tested before the collision query, which would otherwise compare against unset
  // ends or an unset domain.
  if (family_id_ == -1 || enforcement_ == QM_DEP_UNKNOWN || domain_ == QM_DOM_UNKNOWN || !isSet(src_) ||
      !isSet(dest_)) {
    throw refusal("Cannot write incomplete dependency");
  }
  // Remembered before writeRow, because a new link receives its id there and would afterwards pass
  // for a stored one in the trace.
  const bool inserting = !isStored();
  // Updates skip the test, since a link whose ends and domain are unchanged would collide with its
  // own row. Conditional links may repeat the same ends and domain.
  if (inserting && enforcement_ != QM_DEP_CONDITIONAL && exists()) throw refusal("Dependency collision on insert");
  writeRow();
  traceSummary("pushToDatabase: %s dependency_id = %d\n", inserting ? "inserted" : "updated", id_);
}

void QMDependencyObject::setDependencies(Repo* repo, int family_id, QMDepDomain domain,
                                         const std::vector<QMDependencyObject>& dependencies,
                                         const std::vector<QMDepEnforcement>& enforcements) const {
  // Checked before the first write, so a mismatch stores nothing and the index below stays within
  // both vectors.
  if (dependencies.size() != enforcements.size()) {
    throw QMRepoException("setDependencies: Lengths of dependencies and enforcements vectors do not match");
  }
  for (std::size_t i = 0; i < dependencies.size(); ++i) {
    // A fresh object for each destination has no id yet, so every push is an insert and passes the
    // collision test on its own.
    QMDependency link(repo, family_id, *this, dependencies[i]);
    link.setDomain(domain).setEnforcement(enforcements[i]).pushToDatabase();
  }
}
