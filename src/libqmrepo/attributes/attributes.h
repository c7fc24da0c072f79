// Extended attributes: named texts on recipes, files and packages. An object may have several of one name.
//
// Writes stamp the current time and return the attribute's id; reads append in id order and return 0. All return -1
// with `errmsg` on failure. The well-known names are in common/vocabulary/stackdefs.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Repo;

enum QMEAType : int { QM_EA_TYPE_RECIPE, QM_EA_TYPE_FILE, QM_EA_TYPE_PACKAGE };

struct QMExtendedAttribute {
  const std::string& getUserName() const { return user_name; }
  const std::string& getGroupName() const { return group_name; }
  int getUserPermissions() const { return user_perm; }
  int getGroupPermissions() const { return group_perm; }
  int getOthersPermissions() const { return other_perm; }

  int id = -1;
  /// The recipe, file or package.
  int obj_id = -1;
  std::string name = {};
  std::string value = {};
  std::string user_name = {};
  std::string group_name = {};
  int user_perm = 6;
  int group_perm = 4;
  int other_perm = 4;
  int folder = -1;
  std::string lmb = {};
  std::int64_t lmd = 0;
};

int newRecipeEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg);
int newPackageEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg);
/// These rewrite the row with the attribute's id; an id without a row is no failure.
int setRecipeEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg);
int setPackageEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg);
/// Rewrites an attribute that has an id, and adds one that has none, whatever the file has already.
int newOrUpdateFileEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg);

/// By the attribute's own id.
int getRecipeEA(Repo* repo, int recipeEA, std::vector<QMExtendedAttribute>& eas, std::string& errmsg);
int getPackageEA(Repo* repo, int pkgEA, std::vector<QMExtendedAttribute>& eas, std::string& errmsg);
int getFileEA(Repo* repo, int fileEA, std::vector<QMExtendedAttribute>& eas, std::string& errmsg);

int getAllEAsForRecipe(Repo* repo, int recipe, std::vector<QMExtendedAttribute>& eas, std::string& errmsg);
int getAllEAsForPackage(Repo* repo, int pkg, std::vector<QMExtendedAttribute>& eas, std::string& errmsg);
int getAllEAsForFile(Repo* repo, int fileId, std::vector<QMExtendedAttribute>& eas, std::string& errmsg);

/// The one read that keeps to the folder "Active". With RecipeStackEAName it yields the recipe's stack.
int getRecipeEAValuesForEAName(Repo* repo, int recipeID, const std::string& EAName,
                               std::vector<QMExtendedAttribute>& eas, std::string& errmsg);
int getFamilyPackageEAValuesForEAName(Repo* repo, int familyID, const std::string& EAName,
                                      std::vector<QMExtendedAttribute>& eas, std::string& errmsg);
int getFamilyFileEAValuesForEAName(Repo* repo, int familyID, const std::string& EAName,
                                   std::vector<QMExtendedAttribute>& eas, std::string& errmsg);
/// One query, however many packages there are.
int getPackageEAValuesForEAName(Repo* repo, const std::vector<int>& packageIDs, const std::string& EAName,
                                std::vector<QMExtendedAttribute>& eas, std::string& errmsg);

/// Copies every attribute but stack instructions, and returns 0. Given both a user and groups, it copies only what
/// they may read. An attribute that cannot be written is logged and makes the result -1; the rest are still copied.
int copyObjectExtendedAttributes(Repo* repo, QMEAType type, int srcObject, int dstObject, const std::string& user,
                                 const std::vector<std::string>& groups, std::string& errmsg);
