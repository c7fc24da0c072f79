/*
 * Loads, lists and stores server roles. Which role contains which is not a column of the role but
 * a row in the dependencies table, which both the parent filter and getContentsList consult. The
 * family type is worked out from the operating system of the family's packages, when a role is
 * given its family and again when roles are listed.
 */
#include "libqmrepo/platforms/server_roles.h"

#include <map>
#include <utility>

#include "common/text.h"
#include "libqmrepo/catalogue/dependencies.h"

namespace {

QMFamilyType familyTypeOf(Repo* repo, int familyID) {
  const auto os = query({repo, "setFamilyID: "},
                        "SELECT pkg.os FROM packages pkg JOIN families fam ON fam.id = pkg.family WHERE fam.id = ?"
                        " ORDER BY pkg.id LIMIT 1",
                        familyID)
                      .value<std::string>();
  // The package with the lowest id decides for the whole family. The comparison is exact, so
  // "Linux" with a capital would count as unknown.
  if (os == "linux") return QM_FAMILY_LINUX;
  return os == "windows" ? QM_FAMILY_WINDOWS : QM_FAMILY_UNKNOWN;
}

// Turns a parent id into a filter: 0 gives no condition, -1 gives the roles that no other link of
// this kind contains, and another id, such as 12, gives the roles directly inside role 12.
Where withParent(int parentID) {
  // The "+" keeps SQLite from reading all of the family's links for each role.
  constexpr std::string_view kContained =
      "EXISTS (SELECT 1 FROM dependencies dep WHERE +dep.family_id = server_roles.family_id AND dep.domain = ?"
      " AND dep.dest_type = ? AND dep.dest_obj_id = server_roles.id";
  if (parentID == 0) return {};
  // kContained ends with its parenthesis still open, so that the branch below can add conditions
  // inside the subquery; each branch has to close it.
  if (parentID == -1) return Where(text::cat("NOT ", kContained, ')'), QM_DOM_SERVER_ROLE, QM_DEP_TYPE_SERVER_ROLE);
  return Where(text::cat(kContained, " AND dep.src_type = ? AND dep.src_obj_id = ?)"), QM_DOM_SERVER_ROLE,
               QM_DEP_TYPE_SERVER_ROLE, QM_DEP_TYPE_SERVER_ROLE, parentID);
}

}  // namespace

const RecordType<QMServerRole> QMServerRole::kType{
    .table = {"server_roles",
              {{"id", &QMServerRole::id_},
               {"name", &QMServerRole::name_},
               {"display_name", &QMServerRole::display_name_},
               {"description", &QMServerRole::description_},
               {"family_id", &QMServerRole::family_id_},
               {"family_type", &QMServerRole::family_type_},
               {"visible", &QMServerRole::is_visible_},
               {"base", &QMServerRole::is_base_}}},
    .statements = {.load = QM_STMT_getServerRole,
                   .insert = QM_STMT_insertServerRole,
                   .update = QM_STMT_updateServerRole},
    .loading = {.prefix = "getFromDatabase"},
    .pushing = {.unchecked = {},
                .statementPrefix = "pushToDatabase: ",
                .noNewID = "Unable to get new server_roles id, server role not created"},
    .stored = Stored::UnlessMinusOne,
};

QMServerRole::QMServerRole(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

QMServerRole::QMServerRole(Repo* repo, std::string name, int familyID, std::string displayName)
    : Record(repo), name_(std::move(name)), display_name_(std::move(displayName)) {
  // Goes through the setter so that the family type is filled in as well, which means this
  // constructor queries the repository.
  setFamilyID(familyID);
}

void QMServerRole::getServerRoles(Repo* repo, std::vector<QMServerRole>& roles, int familyID, int parentID) {
  std::vector<QMServerRole> found;
  list(repo, "getServerRoles", {}, withParent(parentID).addID("family_id", familyID), found);
  // The stored type may date from before the family had packages.
  std::map<int, QMFamilyType> types;
  for (QMServerRole& role : found) {
    // Looks up each family once per call: 40 roles from 2 families cost 2 queries.
    if (!types.contains(role.family_id_)) types[role.family_id_] = familyTypeOf(repo, role.family_id_);
    role.family_type_ = types[role.family_id_];
    roles.push_back(std::move(role));
  }
}

bool QMServerRole::exists() const { return anyRow("exists", {}, sameName()); }

// Suppose a family stores "web" with the display name "Web Server". Then "web" with "HTTP" is
// invalid, as it differs from the stored role, and "www" with "Web Server" is invalid, as the
// display name is taken; "www" with "HTTP" is valid.
bool QMServerRole::isValid() const {
  if (display_name_.empty()) return true;
  if (const auto stored = find(sameName()); !stored.empty()) return stored.front().display_name_ == display_name_;
  return !anyRow("isValid", {}, Where("display_name = ? AND family_id = ?", display_name_, family_id_));
}

void QMServerRole::getContentsList(std::vector<QMDependencyObject>& contents) const {
  demand<QMRepoException>(isUpToDate(), "getContentsList: Object not up to date");
  std::vector<QMDependency> links;
  QMDependency(repo_)
      .setFamilyID(family_id_)
      .setSource({getObjectType(), id_})
      .setDomain(QM_DOM_SERVER_ROLE)
      .getDependencies(links);
  // Gives direct contents only: a role in the list is not opened in its turn.
  for (const QMDependency& link : links) contents.push_back(link.getDestination());
}

QMServerRole& QMServerRole::setFamilyID(int familyID) {
  return set(family_id_, familyID).set(family_type_, familyTypeOf(repo_, familyID));
}

// The id takes precedence: if it is set, the name is not compared with the row, unlike in the
// lookup of a platform node.
void QMServerRole::load() {
  if (isStored()) {
    loadFirst<QMRepoException>(Where("id = ?", id_), "No such ID");
  } else {
    loadFirst<QMRepoException>(sameName(), "No such name");
  }
}

void QMServerRole::store() {
  // Noted before the write, because a new role gets its id there, and the trace would then report
  // an insert as an update.
  const bool inserting = !isStored();
  // Only an insert is tested, since an update would find the role's own row under that name.
  if (inserting && exists()) throw QMRepoException(pushFailure("Name collision on insert"));
  writeRow();
  traceSummary("pushToDatabase: %s serverrole_id = %d\n", inserting ? "inserted" : "updated", id_);
}
