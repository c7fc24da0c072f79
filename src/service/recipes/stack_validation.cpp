// Whether a family has what a stack instruction names. That it has not is an answer with a reason, and no fault.
#include <algorithm>

#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/platforms/server_roles.h"
#include "service/recipes/recipes.h"
#include "service/recipes/stack_data.h"
#include "serviceStub.h"

namespace {

// Each check returns the reason why the instruction is not valid, or an empty text.

std::string checkName(const StackData& stack, std::string_view label, bool found) {
  return found ? "" : text::cat(label, " '", stack.data, "' not found in ", stack.family());
}

template <class Row>
std::string checkObject(const StackData& stack, std::string_view label, int id, const std::optional<Row>& object,
                        int Row::*familyID) {
  if (!object) return text::cat(label, " (id = ", id, ") does not exist.");
  return (*object).*familyID == stack.familyID ? "" : text::cat(label, " (id = ", id, ") not in ", stack.family());
}

std::string checkPackage(const StackData& stack, int id) {
  auto packages = stack.request.list<QMPackage>(failedToGetData("package", id), getIdentifiedPackages, id, "");
  return checkObject(stack, "Package", id, firstOf(std::move(packages)), &QMPackage::familyID);
}

std::string checkFile(const StackData& stack, int id) {
  return checkObject(stack, "File", id, stack.file(id), &QMFileInfo::familyID);
}

std::string checkApplication(const StackData& stack, int id) {
  return checkObject(stack, "Application", id, stack.application(id), &QMAppInfo::familyId);
}

/// Every name must be a role's, once, and every base role must be named.
std::string checkServerRoles(const StackData& stack) {
  auto unnamed = stack.request.listThrowing<QMServerRole>(
      ": Failed to get server role data for " + stack.family(),
      [&](Repo* repo, auto& roles) { QMServerRole::getServerRoles(repo, roles, stack.familyID, 0); });
  std::vector<std::string> names;
  splitList(stack.data, names);

  std::string unknown;
  for (const std::string& name : names) {
    const auto role = std::ranges::find(unnamed, name, &QMServerRole::getName);
    if (role == unnamed.end()) {
      unknown += text::cat(" '", name, "' ");
    } else {
      unnamed.erase(role);
    }
  }
  std::string omitted;
  for (const QMServerRole& role : unnamed) {
    if (role.isBase()) omitted += text::cat(" '", role.getName(), "' ");
  }

  std::string reason;
  if (!unknown.empty()) reason += text::cat("Server role(s)", unknown, "not found in ", stack.family(), "  ");
  if (!omitted.empty()) reason += text::cat("Base server role(s)", omitted, "not specified.");
  return reason;
}

std::string check(StackSubject subject, const StackData& stack) {
  switch (subject) {
    case StackSubject::ServerRoles: return checkServerRoles(stack);
    case StackSubject::Pathname: return checkName(stack, "Pathname", stack.data == "/" || stack.fileOfPath());
    case StackSubject::Package: return checkPackage(stack, stack.id("package"));
    case StackSubject::PackageGroup: return checkName(stack, "Package group", stack.packageGroupSize().has_value());
    case StackSubject::Filetype: return checkName(stack, "File type", stack.filetypeSize().has_value());
    case StackSubject::File: return checkFile(stack, stack.id("file"));
    case StackSubject::Application: return checkApplication(stack, stack.id("application"));
  }
  return {};
}

int familyOfRecipe(const Request& request, int recipeID) {
  const auto recipe =
      request.load<QMRecipeInfo>(recipeID, kRecipe, ": Unable to get recipe data.", failedToGetData(kRecipe, recipeID));
  request.requireAccess(recipe, Access::Read, kRecipe);
  return recipe.getFamilyID();
}

}  // namespace

int qmt__validateStackInstruction(soap* context, const char* hmac, int familyID, int recipeID, const char* instruction,
                                  const char* data, qmt__validateStackInstructionResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkArgument(familyID > 0 || recipeID > 0, "Either a family ID or recipe ID must be specified. ");
    Arguments().present(instruction, "stack instruction").check();
    Arguments().present(data, "data").check();
    std::string specification;
    joinStackSpecification(instruction, data, specification);
    checkArgument(isValidStackSpecification(specification),
                  "Instruction and data do not make a valid stack specification. ");

    request.authorize(hmac, {QMPrivilege::DABData});
    if (recipeID > 0) familyID = familyOfRecipe(request, recipeID);
    request.load<QMFamily>(familyID, failedToGetData("family", familyID));

    const std::string reason = check(subjectOf(instruction), {request, familyID, data});
    response.status = reason.empty() ? 1 : 0;
    response.reason = request.copy(reason);
  });
}
