// A new recipe is empty, and its creator's alone. Its stack is added afterwards, attribute by attribute.
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/settings/hooks.h"
#include "service/frame/ownership.h"
#include "service/recipes/recipe_types.h"
#include "service/recipes/recipes.h"

namespace {

// Each check returns the family of the object. A failed read is thrown as QMRepoException.

int checkFileBaseObject(Repo* repo, int id, const std::string& unable) {
  std::vector<QMFileInfo> files;
  std::string errmsg;
  if (getQMFileInfoForFileID(repo, id, files, errmsg) < 0) throw QMRepoException(errmsg);
  return firstOrFault(std::move(files), unable, "file", id).familyID;
}

int checkPackageBaseObject(Repo* repo, int id, const std::string& unable) {
  std::vector<QMPackage> packages;
  std::string errmsg;
  if (getIdentifiedPackages(repo, id, "", packages, errmsg) < 0) throw QMRepoException(errmsg);
  return firstOrFault(std::move(packages), unable, "package", id).familyID;
}

/// The family of the file or package that a recipe of the type is to be built on.
int familyOfBaseObject(const Request& request, const QMRecipeType& type, int id, const std::string& unable) {
  const RecipeTypeDescriptor* descriptor = descriptorOf(type);
  if (!descriptor) throw serverFault(unable, noRecord("recipe type descriptor"));
  try {
    if (descriptor->baseObjectType == QM_DEP_TYPE_DENTRY) return checkFileBaseObject(request.repo(), id, unable);
    if (descriptor->baseObjectType == QM_DEP_TYPE_PACKAGE) return checkPackageBaseObject(request.repo(), id, unable);
  } catch (const QMRepoException& error) {
    throw serverFault(unable, error.message());
  }
  throw serverFault(unable, noRecord("base object type"));
}

/// The recipe stands even if this fails.
void attachSettings(const Request& request, const QMRecipeInfo& recipe) {
  std::string errmsg;
  if (hookSettings2ToDAB(request.repo(), recipe.getID(), request.user(), request.groups(), errmsg) != recipe.getID()) {
    request.log(text::cat(": settings hook failed for new recipe '", recipe.getName(), "' (", errmsg, ")."));
  }
}

}  // namespace

int qmt__newRecipe(soap* context, const char* hmac, const char* name, int typeID, int baseObjectID,
                   qmt__newRecipeResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(typeID, "recipe type").id(baseObjectID, "object").present(name, "recipe name").check();
    request.authorize(hmac, {QMPrivilege::DABCreate});
    const QMFolderType active = request.activeFolder();
    const std::string unable = text::cat(": Unable to create new recipe '", name, "'.");
    const QMRecipeType type(request.repo(), typeID);
    if (!type.isUpToDate()) throw clientFault(unable, noRecord("recipe type", typeID));

    QMRecipeInfo recipe(request.repo(), name, familyOfBaseObject(request, type, baseObjectID, unable), active, type);
    recipe.setBaseObjectID(baseObjectID);
    request.stamp(recipe);
    Ownership{.user = request.user(), .group = request.groups().front(), .userPerm = 7}.applyTo(recipe);
    const std::string failed = text::cat(": Failed to create new recipe '", name, "'.");
    request.writing(failed, [&] {
      request.store(recipe, failed, {.incomplete = unable, .duplicate = unable, .duplicateDetail = kRecipeNameTaken});
      attachSettings(request, recipe);
    });
    response.id = recipe.getID();
  });
}
