#include "libqmrepo/attributes/attributes.h"

#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/permissions.h"
#include "libqmrepo/sqlite/query.h"

namespace {

using Attributes = std::vector<QMExtendedAttribute>;

/// One of the three tables, which have the same columns.
struct AttributeTable {
  std::string_view name;
  std::string_view objectWord;
  /// Narrows a read by name to a recipe, or to a family's objects.
  std::string_view scope;
  QMLibqmStmtId insert, update, byID, byObject, byName;
};

constexpr AttributeTable kRecipes{
    .name = "recipe_attributes",
    .objectWord = "recipe",
    .scope = "JOIN recipes r ON r.id = attr.object_id WHERE attr.folder = 1 AND r.id = ?",
    .insert = QM_STMT_newRecipeEA,
    .update = QM_STMT_setRecipeEA,
    .byID = QM_STMT_getRecipeEA,
    .byObject = QM_STMT_getRecipeEAs,
    .byName = QM_STMT_getRecipeEANames,
};

constexpr AttributeTable kFiles{
    .name = "dentry_attributes",
    .objectWord = "file",
    .scope = "JOIN dentries de ON de.FileId = attr.object_id WHERE de.family = ?",
    .insert = QM_STMT_newOrUpdateFileEA,
    .update = QM_STMT_newOrUpdateFileEA,
    .byID = QM_STMT_getFileEA,
    .byObject = QM_STMT_getFileEANames,
    .byName = QM_STMT_getFileEAs,
};

constexpr AttributeTable kPackages{
    .name = "package_attributes",
    .objectWord = "package",
    .scope = "JOIN packages p ON p.id = attr.object_id WHERE p.family = ?",
    .insert = QM_STMT_newPackageEA,
    .update = QM_STMT_setPackageEA,
    .byID = QM_STMT_getPackageEA,
    .byObject = QM_STMT_getPackageEAs,
    .byName = QM_STMT_getPackageEANames,
};

constexpr std::string_view basequery =
    "SELECT attr.id, attr.object_id, attr.attr_name, attr.attr_value, attr.folder, attr.user_name, attr.group_name,"
    " attr.user_perm, attr.group_perm, attr.other_perm, attr.lmb, attr.lmd FROM ";

constexpr std::string_view kWrittenColumns =
    "(object_id, attr_name, attr_value, folder, user_name, group_name, user_perm, group_perm, other_perm, lmb, lmd)";
constexpr std::string_view kWrittenValues = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const AttributeTable& tableOf(QMEAType type) {
  switch (type) {
    case QM_EA_TYPE_RECIPE: return kRecipes;
    case QM_EA_TYPE_FILE: return kFiles;
    case QM_EA_TYPE_PACKAGE: return kPackages;
  }
  throw QMRangeException("Bad extended attribute type.");
}

Query writing(Repo* repo, QMLibqmStmtId id, std::string_view sql, const QMExtendedAttribute& ea, const auto&... key) {
  return query(repo, id, sql, ea.obj_id, ea.name, ea.value, ea.folder, ea.user_name, ea.group_name, ea.user_perm,
               ea.group_perm, ea.other_perm, ea.lmb, secondsNow(), key...);
}

int insert(Repo* repo, const AttributeTable& table, const QMExtendedAttribute& ea, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto sql = text::cat("INSERT INTO ", table.name, kWrittenColumns, " VALUES", kWrittenValues);
    const int id = writing(repo, table.insert, sql, ea).insert();
    if (libqmrepoValidRecordId(id)) return id;
    throw QMClassException(text::cat("Unable to get new ", table.objectWord, " attribute, attribute not created"));
  });
}

int update(Repo* repo, const AttributeTable& table, const QMExtendedAttribute& ea, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto sql = text::cat("UPDATE ", table.name, " SET ", kWrittenColumns, " = ", kWrittenValues, " WHERE id = ?");
    writing(repo, table.update, sql, ea, ea.id).execute();
    return ea.id;
  });
}

QMExtendedAttribute readAttribute(Stmt& row) {
  QMExtendedAttribute ea;
  row.collectInto(ea.id, ea.obj_id, ea.name, ea.value, ea.folder, ea.user_name, ea.group_name, ea.user_perm,
                  ea.group_perm, ea.other_perm, ea.lmb, ea.lmd);
  return ea;
}

int select(Repo* repo, const AttributeTable& table, QMLibqmStmtId id, std::string_view clauses, Attributes& eas,
           std::string& errmsg, const auto&... arguments) {
  return reportingErrors(errmsg, [&] {
    query(repo, id, text::cat(basequery, table.name, " attr ", clauses, " ORDER BY attr.id"), arguments...)
        .appendTo(eas, readAttribute);
    return 0;
  });
}

int selectByID(Repo* repo, const AttributeTable& table, int id, Attributes& eas, std::string& errmsg) {
  return select(repo, table, table.byID, "WHERE attr.id = ?", eas, errmsg, id);
}

int selectByObject(Repo* repo, const AttributeTable& table, int object, Attributes& eas, std::string& errmsg) {
  return select(repo, table, table.byObject, "WHERE attr.object_id = ?", eas, errmsg, object);
}

int selectByName(Repo* repo, const AttributeTable& table, int scopeID, const std::string& name, Attributes& eas,
                 std::string& errmsg) {
  return select(repo, table, table.byName, text::cat(table.scope, " AND attr.attr_name = ?"), eas, errmsg, scopeID,
                name);
}

/// A failure is logged.
bool copyTo(Repo* repo, const AttributeTable& table, const QMExtendedAttribute& source, int dstObject) {
  QMExtendedAttribute copy = source;
  copy.obj_id = dstObject;
  std::string reason;
  if (insert(repo, table, copy, reason) > 0) return true;
  QMLoggerLogmsg(text::cat("Failed to copy extended attribute (id = ", source.id, ") from ", table.objectWord,
                           " (id = ", source.obj_id, ") to ", table.objectWord, " (id = ", dstObject, "), reason: '",
                           reason, "'."));
  return false;
}

}  // namespace

int newRecipeEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg) {
  return insert(repo, kRecipes, ea, errmsg);
}

int newPackageEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg) {
  return insert(repo, kPackages, ea, errmsg);
}

int setRecipeEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg) {
  return update(repo, kRecipes, ea, errmsg);
}

int setPackageEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg) {
  return update(repo, kPackages, ea, errmsg);
}

int newOrUpdateFileEA(Repo* repo, const QMExtendedAttribute& ea, std::string& errmsg) {
  return libqmrepoValidRecordId(ea.id) ? update(repo, kFiles, ea, errmsg) : insert(repo, kFiles, ea, errmsg);
}

int getRecipeEA(Repo* repo, int recipeEA, Attributes& eas, std::string& errmsg) {
  return selectByID(repo, kRecipes, recipeEA, eas, errmsg);
}

int getPackageEA(Repo* repo, int pkgEA, Attributes& eas, std::string& errmsg) {
  return selectByID(repo, kPackages, pkgEA, eas, errmsg);
}

int getFileEA(Repo* repo, int fileEA, Attributes& eas, std::string& errmsg) {
  return selectByID(repo, kFiles, fileEA, eas, errmsg);
}

int getAllEAsForRecipe(Repo* repo, int recipe, Attributes& eas, std::string& errmsg) {
  return selectByObject(repo, kRecipes, recipe, eas, errmsg);
}

int getAllEAsForPackage(Repo* repo, int pkg, Attributes& eas, std::string& errmsg) {
  return selectByObject(repo, kPackages, pkg, eas, errmsg);
}

int getAllEAsForFile(Repo* repo, int fileId, Attributes& eas, std::string& errmsg) {
  return selectByObject(repo, kFiles, fileId, eas, errmsg);
}

int getRecipeEAValuesForEAName(Repo* repo, int recipeID, const std::string& EAName, Attributes& eas,
                               std::string& errmsg) {
  return selectByName(repo, kRecipes, recipeID, EAName, eas, errmsg);
}

int getFamilyPackageEAValuesForEAName(Repo* repo, int familyID, const std::string& EAName, Attributes& eas,
                                      std::string& errmsg) {
  return selectByName(repo, kPackages, familyID, EAName, eas, errmsg);
}

int getFamilyFileEAValuesForEAName(Repo* repo, int familyID, const std::string& EAName, Attributes& eas,
                                   std::string& errmsg) {
  return selectByName(repo, kFiles, familyID, EAName, eas, errmsg);
}

int getPackageEAValuesForEAName(Repo* repo, const std::vector<int>& packageIDs, const std::string& EAName,
                                Attributes& eas, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    // The ids travel as one JSON array, because a statement has only so many parameters.
    const auto sql = text::cat(basequery, kPackages.name,
                               " attr WHERE attr.object_id IN (SELECT value FROM json_each(?)) AND attr.attr_name = ?"
                               " ORDER BY attr.id");
    query(repo, sql, text::cat('[', text::join(packageIDs, ","), ']'), EAName).appendTo(eas, readAttribute);
    return 0;
  });
}

int copyObjectExtendedAttributes(Repo* repo, QMEAType type, int srcObject, int dstObject, const std::string& user,
                                 const std::vector<std::string>& groups, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const AttributeTable& table = tableOf(type);
    Attributes eas;
    orThrow(selectByObject(repo, table, srcObject, eas, errmsg), errmsg);

    const bool filtered = !user.empty() && !groups.empty();
    bool complete = true;
    for (const QMExtendedAttribute& ea : eas) {
      if (ea.name == RecipeStackEAName || (filtered && !okToInclude(ea, user, groups))) continue;
      if (!copyTo(repo, table, ea, dstObject)) complete = false;
    }
    if (!complete) throw QMClassException("Unable to copy all extended attributes.");
    return 0;
  });
}
