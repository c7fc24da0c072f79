#include "libqmrepo/recipes/recipes.h"

#include <utility>

#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/files/dentries.h"

namespace {

/// What one of the library's list functions finds. Its failure is thrown as one of checkInvariants.
template <class Item>
std::vector<Item> lookUp(const auto& listFunction, const auto&... arguments) {
  std::vector<Item> found;
  std::string errmsg;
  if (listFunction(arguments..., found, errmsg) < 0) throw QMRepoException("12QMRecipeInfo:checkInvariants " + errmsg);
  return found;
}

}  // namespace

const RecordType<QMRecipeInfo> QMRecipeInfo::kType{
    .table = {"recipes",
              {{"id", &QMRecipeInfo::id_},
               {"name", &QMRecipeInfo::name_},
               {"family_id", &QMRecipeInfo::family_id_},
               {"type_id", &QMRecipeInfo::recipe_type_id_},
               {"base_obj_id", &QMRecipeInfo::base_object_id_},
               {"user_name", &QMRecipeInfo::user_},
               {"group_name", &QMRecipeInfo::group_},
               {"user_perm", &QMRecipeInfo::user_perm_},
               {"group_perm", &QMRecipeInfo::group_perm_},
               {"other_perm", &QMRecipeInfo::other_perm_},
               {"folder", &QMRecipeInfo::folder_id_},
               {"lmb", &QMRecipeInfo::lmb_},
               {"lmd", &QMRecipeInfo::lmd_}}},
    .statements = {.load = QM_STMT_getRecipe, .insert = QM_STMT_newRecipe, .update = QM_STMT_newRecipe},
    .loading = {.prefix = "12QMRecipeInfo:getFromDatabase",
                .noMatch = "No such ID or name",
                .ambiguous = "id and name do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same name!"},
    .pushing = {.noNewID = "Unable to get new Recipe id, entry not created"},
    .stored = Stored::UnlessMinusOne,
};

QMRecipeInfo::QMRecipeInfo(Repo* repo, int id) : OwnedRecord(repo, id) { tryLoad(); }

QMRecipeInfo::QMRecipeInfo(Repo* repo, std::string name) : OwnedRecord(repo), name_(std::move(name)) {
  const QMFolderType active(repo, QMFolderType::ActiveFolder);
  if (!active.isUpToDate()) return;
  setFolder(active);
  tryLoad();
}

QMRecipeInfo::QMRecipeInfo(Repo* repo, std::string name, int family_id, const QMFolderType& folder,
                           const QMRecipeType& type)
    : OwnedRecord(repo), name_(std::move(name)), family_id_(family_id), recipe_type_id_(type.getID()) {
  setFolder(folder);
}

void QMRecipeInfo::getRecipes(Repo* repo, std::vector<QMRecipeInfo>& recipes, int family_id, int recipe_type_id,
                              int folder_id) {
  list(repo, "getRecipes", QM_STMT_getAllRecipeId,
       Where().addID("family_id", family_id).addID("type_id", recipe_type_id).addID("folder", folder_id), recipes);
}

bool QMRecipeInfo::exists() const {
  QMFolderType folder(repo_, QMFolderType::ActiveFolder);
  demand<QMRepoException>(folder.isUpToDate(), "12QMRecipeInfo:exists: Unable to find Active folder");
  if (libqmrepoValidRecordId(folder_id_)) folder = getFolder();
  demand<QMRepoException>(folder.isUpToDate(),
                          text::cat("12QMRecipeInfo:exists: Unable to find folder ID ", folder_id_));
  return anyRow("exists", QM_STMT_getRecipeId, Where("name = ? AND folder = ?", name_, folder.getID()));
}

void QMRecipeInfo::removeFromDatabase() {
  demand<QMRepoException>(isStored(), "removeFromDatabase: need ID for recipe object.");
  removeRow(QM_STMT_removeRecipe);
}

void QMRecipeInfo::load() {
  demand(isStored() || !name_.empty(), loadFailure("need ID or name for Recipe."));
  const QMFolderType active(repo_, QMFolderType::ActiveFolder);
  demand<QMRepoException>(active.isUpToDate(), loadFailure("Failed to find active folder."));
  const int folder = libqmrepoValidRecordId(folder_id_) ? folder_id_ : active.getID();
  loadOnly(Where("id = ? OR (name = ? AND folder = ?)", id_, name_, folder), idAndKeyDisagree(&QMRecipeInfo::name_));
}

void QMRecipeInfo::check() const {
  demand(family_id_ != -1, "Invariant failed - missing family ID.");
  const QMFolderType folder = getFolder();
  demand(folder.isUpToDate(), text::cat("Invariant failed - invalid folder ID ", folder_id_, '.'));
  const QMRecipeType type = getRecipeType();
  demand(type.isUpToDate(), text::cat("Invariant failed - invalid recipe type ID ", recipe_type_id_, '.'));
  demand(!name_.empty(), "Invariant failed - recipe name is empty.");

  switch (type.getName()) {
    case QM_RECIPE_TYPE_STANDARD:
    case QM_RECIPE_TYPE_LIGHTWEIGHT:
    case QM_RECIPE_TYPE_DIST_OPS: checkBaseFile(); break;
    case QM_RECIPE_TYPE_BASIC: checkSourcePackage(); break;
    default: break;
  }

  if (folder.getName() == QMFolderType::ActiveFolder)
    demandUnique(Where("name = ? AND folder = ?", name_, folder_id_), "Invariant failed - duplicate name.");
}

void QMRecipeInfo::checkBaseFile() const {
  demand(!lookUp<QMBFile>(getFileStats, repo_, base_object_id_).empty(),
         text::cat("Invariant failed - invalid file ID ", base_object_id_, '.'));
}

void QMRecipeInfo::checkSourcePackage() const {
  demand(!lookUp<QMPackage>(getIdentifiedPackages, repo_, base_object_id_, "").empty(),
         text::cat("Invariant failed - invalid source package ID ", base_object_id_, '.'));
  const auto sources = lookUp<QMPackage>(getSourcePackageForFamily, repo_, family_id_);
  demand(!sources.empty(), text::cat("Invariant failed - Family ", family_id_,
                                     " used in a Basic  recipe, but does not contain a source package."));
  demand(sources.front().id == base_object_id_,
         text::cat("Invariant failed - Source pacakge for family ", family_id_,
                   " does not match Basic recipe's source package ", base_object_id_, '.'));
}
