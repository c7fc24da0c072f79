/*
 * Maps package categories to rows of package_categories and finds them by id or by the pair of
 * name and type. Both loading constructors fill the fields first and then call tryLoad, since load
 * builds its search from whatever is set. The static listings read single columns and create no
 * category objects.
 */
#include "libqmrepo/catalogue/categories.h"

#include <utility>

const RecordType<QMCategory> QMCategory::kType{
    .table = {"package_categories",
              {{"id", &QMCategory::id_}, {"name", &QMCategory::name_}, {"type", &QMCategory::type_}}},
    .statements = {.load = QM_STMT_getPackageCategory,
                   .insert = QM_STMT_newPackageCategory,
                   .update = QM_STMT_newPackageCategory},
    .loading = {.prefix = "10QMCategory:getFromDatabase",
                .noMatch = "No such ID, name, or type",
                .ambiguous = "ID, (name,type) do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same name or type!"},
    .pushing = {.noNewID = "Unable to get new Package Category id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

QMCategory::QMCategory(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

QMCategory::QMCategory(Repo* repo, std::string name, std::string type)
    : Record(repo), name_(std::move(name)), type_(std::move(type)) {
  tryLoad();
}

void QMCategory::getAllNames(Repo* repo, std::vector<std::string>& categories) {
  // Grouping yields each name once, and min(id) orders names by their earliest row: rows 1
  // Drivers, 2 Tools, 3 Drivers give Drivers, Tools.
  query({repo, "getAllNames: "}, QM_STMT_getAllCategoryNames,
        "SELECT name FROM package_categories GROUP BY name ORDER BY min(id)")
      .appendTo(categories);
}

void QMCategory::getTypes(Repo* repo, std::vector<std::string>& types, const std::string& name) {
  query({repo, "getTypes: "}, QM_STMT_getCategoryTypes,
        "SELECT type FROM package_categories WHERE name = ? ORDER BY id", name)
      .appendTo(types);
}

// The search runs on a fresh object that has no id, so this one's id cannot match and its fields
// stay as they are.
bool QMCategory::exists() const { return QMCategory(repo_).setName(name_).setType(type_).loadIfStored(); }

void QMCategory::load() {
  if (!isStored() && (name_.empty() || type_.empty())) {
    throw QMIncompleteException(loadFailure("need ID or name and type for Package Category."));
  }
  // The OR can match two rows, one by id and another by name and type. With id 5 set and row 3
  // coming first, the ids differ and the lambda returns true.
  loadOnly(Where("id = ? OR (name = ? AND type = ?)", id_, name_, type_), [this](const QMCategory& first) {
    return (isStored() && id_ != first.id_) || (contradicts(name_, first.name_) && contradicts(type_, first.type_));
  });
}

void QMCategory::check() const {
  demand(!name_.empty(), "Invariant failed - category name is empty.");
  demand(!type_.empty(), "Invariant failed - category type is empty.");
  demandUnique(Where("name = ? AND type = ?", name_, type_), "Invariant failed - duplicate category.");
}
