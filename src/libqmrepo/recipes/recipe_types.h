// A recipe's type decides what it is built from and how. Programs know a type by its number, users by its display
// name, and the two do not read alike: STANDARD is shown as "Reduced", and BASIC as "Standard".
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"

enum QMRecipeTypeName : int {
  QM_RECIPE_TYPE_NONE = 0,
  QM_RECIPE_TYPE_STANDARD = 1,
  QM_RECIPE_TYPE_LIGHTWEIGHT = 2,
  QM_RECIPE_TYPE_BASIC = 3,
  QM_RECIPE_TYPE_LIVE_IMPORT = 4,
  QM_RECIPE_TYPE_DIST_OPS = 5,
};

class QMRecipeType : public Record<QMRecipeType> {
 public:
  explicit QMRecipeType(Repo* repo) : Record(repo) {}
  QMRecipeType(Repo* repo, int id);
  QMRecipeType(Repo* repo, QMRecipeTypeName name);
  /// A new type; nothing is looked up.
  QMRecipeType(Repo* repo, QMRecipeTypeName name, std::string display_name);

  static void getAllTypes(Repo* repo, std::vector<QMRecipeType>& all_types);

  /// Whether a type is stored under this one's type name.
  bool exists() const;
  void removeFromDatabase();

  QMRecipeTypeName getName() const { return name_; }
  const std::string& getDisplayName() const { return display_name_; }

  QMRecipeType& setName(QMRecipeTypeName name) { return set(name_, name); }
  QMRecipeType& setDisplayName(const std::string& display_name) { return set(display_name_, display_name); }

 private:
  friend Record;
  static const RecordType<QMRecipeType> kType;
  void load();
  void check() const;
  void store();

  QMRecipeTypeName name_ = QM_RECIPE_TYPE_NONE;
  std::string display_name_;
};
