// What the recipe handlers share with each other, and with those of jobs and settings.
#pragma once

#include <vector>

#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/files/file_records.h"
#include "libqmrepo/recipes/recipes.h"
#include "service/frame/request.h"

inline constexpr char kRecipe[] = "recipe";
/// The type of the audit trail's entries about recipes.
inline constexpr char kRecipeActions[] = "repo.recipes";
inline constexpr std::string_view kRecipeNameTaken = "Active recipe with the same name already exists.";

/// A recipe that the caller names, with the usual phrases.
QMRecipeInfo loadRecipe(const Request& request, int id);
/// The same, and the caller must have that access to it.
QMRecipeInfo loadRecipe(const Request& request, int id, Access access);

QMFamily familyOf(const Request& request, const QMRecipeInfo& recipe);

/// The files that the recipe's blueprint instructions name, in stack order and as often as they are named.
std::vector<QMFileInfo> getBlueprintSeedFiles(const Request& request, const QMRecipeInfo& recipe);
