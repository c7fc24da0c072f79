// Extended attributes of recipes, packages and files. A recipe's stack is made of them.
#include "libqmrepo/attributes/attributes.h"

#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/attributes/summaries.h"
#include "service/frame/conversions.h"
#include "service/frame/ownership.h"
#include "service/recipes/recipes.h"

namespace {

constexpr int kDeletedFolder = 3;

/// A kind of object that can be given attributes.
struct Holder {
  const char* kind;
  decltype(&newRecipeEA) store;
  /// Null if a new attribute is not worth an entry in the audit trail.
  const char* actionType = nullptr;
  /// Null if the objects have no owner.
  void (*requireWritable)(const Request&, int id) = nullptr;
};

void requireWritableRecipe(const Request& request, int id) { loadRecipe(request, id, Access::Write); }

constexpr Holder kFiles{"file", newOrUpdateFileEA};
constexpr Holder kPackages{"package", newPackageEA, "repo.packages"};
constexpr Holder kRecipes{kRecipe, newRecipeEA, kRecipeActions, requireWritableRecipe};

void toSoapAttribute(const Request& request, const QMExtendedAttribute& attribute, t__ExtendedAttribute& info) {
  info.id = attribute.id;
  info.objectID = attribute.obj_id;
  info.name = request.copy(attribute.name);
  info.value = request.copy(attribute.value);
  toSoapOwnership(request, attribute, info);
  info.folder = attribute.folder;
  info.lmb = request.copy(attribute.lmb);
  info.lmd = static_cast<int>(attribute.lmd);
}

void toSoapFilterSummary(const Request& request, const QMFilterSummary& row, t__FilterSummary& info) {
  info.filter = request.copy(row.filter);
  info.nPackages = row.summary.numPackages;
  info.nFiles = row.summary.numFiles;
  info.size = row.summary.totalSize;
}

int newEAHelper(Request& request, const char* hmac, const Holder& holder, int id, const char* name, const char* value) {
  Arguments().id(id, holder.kind).present(name, "attribute name").present(value, "attribute value").check();
  request.authorize(hmac, {QMPrivilege::DABCreate});
  if (holder.requireWritable) holder.requireWritable(request, id);

  const QMExtendedAttribute attribute{.obj_id = id,
                                      .name = name,
                                      .value = value,
                                      .user_name = request.user(),
                                      .group_name = request.groups().front(),
                                      .folder = request.activeFolder().getID(),
                                      .lmb = request.user()};
  const std::string_view failed = ": Failed to create new extended attribute.";
  int attributeID = 0;
  request.writing(failed, [&] {
    attributeID = request.call(failed, holder.store, attribute);
    if (holder.actionType) {
      request.audit(holder.actionType, "addAttr", id, text::cat("Add Attribute=", value, " to ", holder.kind));
    }
  });
  return attributeID;
}

/// A kind of object whose attributes can be listed by name.
struct Listing {
  const char* kind;
  decltype(&getRecipeEAValuesForEAName) read;
  /// Null if the objects have no owner.
  void (*requireReadable)(const Request&, int id) = nullptr;
};

/// The stack is what a recipe's read permission protects. A recipe that does not exist simply has none.
void requireReadableRecipe(const Request& request, int id) {
  if (const auto recipe = request.find<QMRecipeInfo>(id, ": Failed to get existing recipe data.")) {
    request.requireAccess(*recipe, Access::Read, kRecipe);
  }
}

constexpr Listing kOfRecipe{kRecipe, getRecipeEAValuesForEAName, requireReadableRecipe};
constexpr Listing kOfPackages{"family", getFamilyPackageEAValuesForEAName};

void getEAValuesHelper(Request& request, const char* hmac, const Listing& listing, int id, const char* name,
                       ArrayOfExtendedAttribute& list) {
  Arguments().id(id, listing.kind).present(name, "attribute name").check();
  request.identify(hmac);
  if (listing.requireReadable) listing.requireReadable(request, id);
  const auto attributes = request.list<QMExtendedAttribute>(
      text::cat(": Failed to get extended attribute values for ", listing.kind, " (id = ", id, ")."), listing.read, id,
      name);
  request.fill(list, attributes, toSoapAttribute);
}

void getEASummaryHelper(Request& request, const char* hmac, int familyID, const char* name,
                        ArrayOfFilterSummary& list) {
  Arguments().id(familyID, "family").check();
  request.identify(hmac);
  const auto rows = request.list<QMFilterSummary>(
      text::cat(": Failed to get extended attribute summary for family (id = ", familyID, ")."),
      getExtendedAttributeSummary, familyID, name);
  request.fill(list, rows, toSoapFilterSummary);
}

void setEAHelper(const Request& request, const QMExtendedAttribute& wanted) {
  const std::string failed = text::cat(": Failed to get data for ExtendedAttribute (id = ", wanted.id, ").");
  const auto stored = firstOrFault(request.list<QMExtendedAttribute>(failed, getRecipeEA, wanted.id),
                                   ": Unable to get EA data.", "EA", wanted.id);
  const bool newFolder = wanted.folder != stored.folder;
  const bool newRecipe = wanted.obj_id != stored.obj_id;
  const bool changed = request.requireForChanges(
      {{QMPrivilege::DABAttr, Ownership::of(wanted) != Ownership::of(stored) || newFolder},
       {QMPrivilege::DABData, wanted.name != stored.name || wanted.value != stored.value || newRecipe}},
      text::cat("EA '", stored.name, '\''));
  if (!changed) return;
  if (!request.may(Access::Write, stored)) request.deny(Access::Write, "EA", stored.id);
  if (newRecipe) requireWritableRecipe(request, wanted.obj_id);

  request.call(": Failed to update extended attribute.", setRecipeEA, wanted);
  const char* verb = newFolder && wanted.folder == kDeletedFolder ? "Delete" : "Update";
  request.audit(kRecipeActions, newFolder ? "deleteStack" : "updateStack", wanted.obj_id,
                text::cat(verb, " Stack=", wanted.value, " (#", wanted.id, ')'));
}

}  // namespace

int qmt__newFileExtendedAttribute(soap* context, const char* hmac, int fileID, const char* EAName, const char* EAValue,
                                  t__IDResponse& response) {
  return serve(context, __func__,
               [&](Request& request) { response.id = newEAHelper(request, hmac, kFiles, fileID, EAName, EAValue); });
}

int qmt__newPackageExtendedAttribute(soap* context, const char* hmac, int packageID, const char* EAName,
                                     const char* EAValue, t__IDResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    response.id = newEAHelper(request, hmac, kPackages, packageID, EAName, EAValue);
  });
}

int qmt__newRecipeExtendedAttribute(soap* context, const char* hmac, int recipeID, const char* EAName,
                                    const char* EAValue, t__IDResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    response.id = newEAHelper(request, hmac, kRecipes, recipeID, EAName, EAValue);
  });
}

int qmt__getEAValuesForRecipe(soap* context, const char* hmac, int recipeID, const char* EAName,
                              qmt__getExtendedAttributesResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    getEAValuesHelper(request, hmac, kOfRecipe, recipeID, EAName, response.attributes);
  });
}

int qmt__getEAValuesForPackages(soap* context, const char* hmac, int familyID, const char* EAName,
                                qmt__getExtendedAttributesResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    getEAValuesHelper(request, hmac, kOfPackages, familyID, EAName, response.attributes);
  });
}

int qmt__getPackageGroupSummary(soap* context, const char* hmac, int familyID,
                                qmt__getFilterEASummaryResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    getEASummaryHelper(request, hmac, familyID, PackageGroupEAName, response.filters);
  });
}

int qmt__getFiletypeSummary(soap* context, const char* hmac, int familyID, qmt__getFilterEASummaryResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    getEASummaryHelper(request, hmac, familyID, FiletypeEAName, response.filters);
  });
}

int qmt__setRecipeExtendedAttribute(soap* context, const char* hmac, int recipeEA, int objectID, const char* EAName,
                                    const char* EAValue, const char* username, const char* groupname, int userperm,
                                    int groupperm, int otherperm, int folder, t__IDResponse& response) {
  return serve(context, "setEAHelper", [&](Request& request) {
    Arguments()
        .id(objectID, "Object ")
        .id(recipeEA, "EA")
        .present(EAName, "attribute name")
        .present(EAValue, "attribute value")
        .check();
    Arguments().present(username, "user name").present(groupname, "group name").check();
    request.identify(hmac);
    setEAHelper(request, {.id = recipeEA,
                          .obj_id = objectID,
                          .name = EAName,
                          .value = EAValue,
                          .user_name = username,
                          .group_name = groupname,
                          .user_perm = userperm,
                          .group_perm = groupperm,
                          .other_perm = otherperm,
                          .folder = folder,
                          .lmb = request.user()});
    response.id = recipeEA;
  });
}
