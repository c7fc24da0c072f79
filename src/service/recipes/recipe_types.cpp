#include "service/recipes/recipe_types.h"

#include <algorithm>
#include <array>

namespace {

constexpr auto recipeTypeDescriptors = std::to_array<RecipeTypeDescriptor>({
    {.name = QM_RECIPE_TYPE_STANDARD,
     .baseObjectType = QM_DEP_TYPE_DENTRY,
     .hasStackInstructions = true,
     .needsStackInit = true,
     .needsKernelEnv = true},
    {.name = QM_RECIPE_TYPE_LIGHTWEIGHT, .baseObjectType = QM_DEP_TYPE_DENTRY, .hasStackInstructions = true},
    {.name = QM_RECIPE_TYPE_BASIC, .baseObjectType = QM_DEP_TYPE_PACKAGE},
    {.name = QM_RECIPE_TYPE_LIVE_IMPORT, .baseObjectType = QM_DEP_TYPE_UNKNOWN},
    {.name = QM_RECIPE_TYPE_DIST_OPS, .baseObjectType = QM_DEP_TYPE_DENTRY, .hasStackInstructions = true},
});

void toSoapRecipeType(const Request& request, const QMRecipeType& type, t__RecipeType& info) {
  info.id = type.getID();
  info.displayName = request.copy(type.getDisplayName());
  info.objectType = Kernel;
  info.objectDescription = request.copy("");
  const RecipeTypeDescriptor* descriptor = descriptorOf(type);
  if (!descriptor) return;

  const bool onPackage = descriptor->baseObjectType == QM_DEP_TYPE_PACKAGE;
  info.objectType = onPackage ? SourcePackage : Kernel;
  info.objectDescription = request.copy(onPackage ? "Source package" : "Kernel file");
  info.hasStackInstructions = descriptor->hasStackInstructions;
  info.needsStackInit = descriptor->needsStackInit;
  info.needsKernelEnv = descriptor->needsKernelEnv;
}

}  // namespace

const RecipeTypeDescriptor* descriptorOf(const QMRecipeType& type) {
  const auto* found = std::ranges::find(recipeTypeDescriptors, type.getName(), &RecipeTypeDescriptor::name);
  return found == recipeTypeDescriptors.end() ? nullptr : found;
}

void toSoapRecipeTypes(const Request& request, const std::vector<QMRecipeType>& types, ArrayOfRecipeType& list) {
  request.fill(list, types, toSoapRecipeType);
}

int qmt__getRecipeTypes(soap* context, const char* hmac, ArrayOfRecipeType& types) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    toSoapRecipeTypes(
        request, request.listThrowing<QMRecipeType>(": Failed to get recipe type data.", QMRecipeType::getAllTypes),
        types);
  });
}
