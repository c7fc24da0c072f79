// A recipe (a "DAB" in some names) describes one kind of server. Its stack of instructions is not part of this
// record: that is the recipe's extended attribute "qm.recipestack".
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"
#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/recipes/recipe_types.h"
#include "libqmrepo/record/owned_record.h"

/// Found by its id or by its name, which is unique only within the folder "Active".
class QMRecipeInfo : public OwnedRecord<QMRecipeInfo> {
 public:
  explicit QMRecipeInfo(Repo* repo) : OwnedRecord(repo) {}
  QMRecipeInfo(Repo* repo, int id);
  /// Looks in the folder "Active".
  QMRecipeInfo(Repo* repo, std::string name);
  /// A new recipe; nothing is looked up.
  QMRecipeInfo(Repo* repo, std::string name, int family_id, const QMFolderType& folder, const QMRecipeType& type);

  /// A filter of -1 matches everything.
  static void getRecipes(Repo* repo, std::vector<QMRecipeInfo>& recipes, int family_id = -1, int recipe_type_id = -1,
                         int folder_id = -1);
  static QMDependencyType getObjectType() { return QM_DEP_TYPE_RECIPE; }

  /// Whether a recipe of this name lies in this one's folder, or in "Active" if it has none.
  bool exists() const;
  /// Deletes the recipe's own row, and nothing that refers to it.
  void removeFromDatabase();

  const std::string& getName() const { return name_; }
  int getFamilyID() const { return family_id_; }
  /// Looks the type up.
  QMRecipeType getRecipeType() const { return {repo_, recipe_type_id_}; }
  /// The family's source package for a basic recipe, nothing for a live import, and a file for the other types.
  int getBaseObjectID() const { return base_object_id_; }

  QMRecipeInfo& setName(const std::string& name) { return set(name_, name); }
  QMRecipeInfo& setFamilyID(int id) { return set(family_id_, id); }
  QMRecipeInfo& setRecipeType(const QMRecipeType& type) { return set(recipe_type_id_, type.getID()); }
  QMRecipeInfo& setBaseObjectID(int id) { return set(base_object_id_, id); }

 private:
  friend Record;
  static const RecordType<QMRecipeInfo> kType;
  void load();
  void check() const;
  void checkBaseFile() const;
  void checkSourcePackage() const;

  std::string name_;
  int family_id_ = -1;
  int recipe_type_id_ = -1;
  int base_object_id_ = -1;
};
