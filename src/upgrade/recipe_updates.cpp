/*
 * Introduces recipe types and gives the existing recipes a type, a base object and a family. The
 * steps build on each other: typeIdOf looks up rows that addRecipeTypes stores, and
 * giveRecipesFamilies starts from the base object, which giveRecipesTypes copies out of kern_id.
 * Trouble is graded, as some faults end the step and others leave a single recipe without the
 * value.
 */
#include <algorithm>
#include <iostream>

#include "libqmcgen/qmlogger.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/recipes/recipe_types.h"
#include "libqmrepo/recipes/recipes.h"
#include "libqmrepo/sqlite/query.h"
#include "upgrade/changes.h"

namespace {

/// Before there were recipe types, an attribute told a recipe's kind.
std::string oldKindOf(const UpdateContext& context, int recipe) {
  std::vector<QMExtendedAttribute> attributes;
  std::string errmsg;
  if (getAllEAsForRecipe(context.repo, recipe, attributes, errmsg) != 0) {
    throw QMRepoException(context.name("Apply: ") + errmsg);
  }
  const auto kind = std::ranges::find(attributes, "qm.recipeguest", &QMExtendedAttribute::name);
  // A missing attribute and an empty one are treated alike, and both end the step. A kind that is
  // present but unknown is left to typeIdOf, which goes on.
  if (kind == attributes.end() || kind->value.empty()) {
    std::cerr << "Unable to find recipe type for recipe id " << recipe << '\n';
    throw QMUpdateException("Missing recipe type in repository.");
  }
  return kind->value;
}

// "Stack" gives the id of the standard type and "DAB" that of the lightweight one. Anything else
// is logged and gives -1, which is also the default of the type_id column.
int typeIdOf(const UpdateContext& context, int recipe) {
  const std::string kind = oldKindOf(context, recipe);
  if (kind == "Stack") return QMRecipeType(context.repo, QM_RECIPE_TYPE_STANDARD).getID();
  if (kind == "DAB") return QMRecipeType(context.repo, QM_RECIPE_TYPE_LIGHTWEIGHT).getID();
  QMLoggerLogmsg(text::cat("Exception: Unknown recipe type ", kind, " for recipe ID ", recipe));
  return -1;
}

void giveFamilyOfBaseFile(Repo* repo, QMRecipeInfo& recipe) {
  std::vector<QMFileInfo> files;
  std::string errmsg;
  if (getQMFileInfoForFileID(repo, recipe.getBaseObjectID(), files, errmsg) != 0) {
    throw QMUpdateException(text::cat("Unable to get base file for recipe ID ", recipe.getID(), ' ', errmsg));
  }
  // The lookup worked but found no file. The recipe keeps its family as it is and the others go
  // on, unlike after a failed lookup, which throws.
  if (files.empty()) {
    std::cerr << "Unable to find base file for recipe ID " << recipe.getID() << " - cannot set family.\n";
    return;
  }
  failingAs(text::cat("Unable to update info for recipe ID ", recipe.getID(), ' '),
            [&] { checkAndPush(recipe.setFamilyID(files.front().familyID)); });
}

}  // namespace

Change addRecipeTypes() {
  const auto apply = [](const UpdateContext& context) {
    constexpr std::pair<QMRecipeTypeName, const char*> kTypes[] = {
        {QM_RECIPE_TYPE_STANDARD, "Standard"},
        {QM_RECIPE_TYPE_LIGHTWEIGHT, "Lightweight"},
        {QM_RECIPE_TYPE_BASIC, "Basic Deployment"},
        {QM_RECIPE_TYPE_LIVE_IMPORT, "Live Import"},
        {QM_RECIPE_TYPE_DIST_OPS, "Distributed Operations Server"},
    };
    for (const auto& [name, displayName] : kTypes) checkAndPush(QMRecipeType(context.repo, name, displayName));
  };
  // Any row at all counts as applied, so the five types are stored only into an empty table.
  return {yieldsRow("SELECT id FROM recipe_types"), apply};
}

// New columns are added first, filled next, and the old ones dropped at the end, because kern_id
// is the source of base_obj_id.
Change giveRecipesTypes() {
  const auto apply = [](const UpdateContext& context) {
    applyAction(context.repo, "ALTER TABLE recipes ADD type_id INTEGER DEFAULT -1");
    applyAction(context.repo, "ALTER TABLE recipes ADD base_obj_id INTEGER DEFAULT -1");
    const QuerySite site(context.repo, context.name("Apply: "));
    const auto recipes = query(site, "SELECT id FROM recipes ORDER BY id").column<int>();
    for (const int recipe : recipes) {
      // One statement sets both columns. A recipe of kind "Stack" with kern_id 40 gets the id of
      // the standard type and base_obj_id 40.
      query(site, "UPDATE recipes SET type_id = ?, base_obj_id = kern_id WHERE id = ?", typeIdOf(context, recipe),
            recipe)
          .execute();
    }
    applyAction(context.repo, "ALTER TABLE recipes DROP COLUMN app_id");
    applyAction(context.repo, "ALTER TABLE recipes DROP COLUMN kern_id");
  };
  return {compiles("SELECT type_id FROM recipes"), apply, {"recipes"}};
}

Change giveRecipesFamilies() {
  const auto apply = [](const UpdateContext& context) {
    std::vector<QMRecipeInfo> recipes;
    failingAs("Unable to get recipes list - ", [&] { QMRecipeInfo::getRecipes(context.repo, recipes); });
    for (auto& recipe : recipes) giveFamilyOfBaseFile(context.repo, recipe);
  };
  // One recipe with a family is enough for the check, so recipes that were passed over do not make
  // the step pending.
  return {yieldsRow("SELECT family_id FROM recipes WHERE family_id IS NOT NULL"), apply};
}
