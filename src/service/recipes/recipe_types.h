// What each type of recipe is built on and what it needs. The repository knows a type's names and nothing more.
#pragma once

#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"
#include "libqmrepo/recipes/recipe_types.h"
#include "service/frame/request.h"
#include "serviceStub.h"

struct RecipeTypeDescriptor {
  QMRecipeTypeName name;
  /// A kernel file, a source package, or QM_DEP_TYPE_UNKNOWN if the service cannot create such a recipe.
  QMDependencyType baseObjectType;
  bool hasStackInstructions = false;
  bool needsStackInit = false;
  bool needsKernelEnv = false;
};

/// Null for a type that the service does not know.
const RecipeTypeDescriptor* descriptorOf(const QMRecipeType& type);

void toSoapRecipeTypes(const Request& request, const std::vector<QMRecipeType>& types, ArrayOfRecipeType& list);
