#include "libqmrepo/recipes/recipe_types.h"

#include <utility>

const RecordType<QMRecipeType> QMRecipeType::kType{
    .table = {"recipe_types",
              {{"id", &QMRecipeType::id_},
               {"type_name", &QMRecipeType::name_},
               {"display_name", &QMRecipeType::display_name_}}},
    .statements = {.load = QM_STMT_getRecipeType, .insert = QM_STMT_newRecipeType, .update = QM_STMT_newRecipeType},
    .loading = {.prefix = "12QMRecipeType:getFromDatabase",
                .noMatch = "No such ID or name",
                .ambiguous = "id and name do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same name!"},
    .pushing = {.noNewID = "Unable to get new Recipe Type id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

QMRecipeType::QMRecipeType(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

QMRecipeType::QMRecipeType(Repo* repo, QMRecipeTypeName name) : Record(repo), name_(name) { tryLoad(); }

QMRecipeType::QMRecipeType(Repo* repo, QMRecipeTypeName name, std::string display_name)
    : Record(repo), name_(name), display_name_(std::move(display_name)) {}

void QMRecipeType::getAllTypes(Repo* repo, std::vector<QMRecipeType>& all_types) {
  list(repo, "getAllTypes", QM_STMT_getAllRecipeTypeId, Where(), all_types);
}

bool QMRecipeType::exists() const { return anyRow("exists", QM_STMT_getRecipeTypeId, Where("type_name = ?", name_)); }

void QMRecipeType::removeFromDatabase() {
  demand<QMRepoException>(isStored(), "removeFromDatabase: need ID for recipe type object.");
  removeRow(QM_STMT_removeRecipeType);
}

void QMRecipeType::load() {
  const bool named = name_ != QM_RECIPE_TYPE_NONE;
  demand(isStored() || named, loadFailure("need ID or name for Recipe Type."));
  loadOnly(Where("id = ? OR type_name = ?", id_, name_), [&](const QMRecipeType& first) {
    return isStored() && named && (id_ != first.id_ || name_ != first.name_);
  });
}

void QMRecipeType::check() const { demandUnique(Where("type_name = ?", name_), "Invariant failed - duplicate name."); }

void QMRecipeType::store() {
  demand(name_ != QM_RECIPE_TYPE_NONE, pushFailure("recipe type missing."));
  writeRow();
}
