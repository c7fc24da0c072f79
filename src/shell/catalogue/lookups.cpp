#include "shell/catalogue/lookups.h"

#include "libqmcgen/path_names.h"
#include "shell/frame/records.h"

namespace {

std::vector<DistributionRecord> fetchDistributions(ShellSession& session, auto operation, const auto&... arguments) {
  const auto response = session.call("Unable to find any distributions", operation, arguments...);
  return recordsOf(response.distributions, [](const t__DistributionInfo& info) {
    return DistributionRecord{info.id, textOf(info.name), info.familyid, textOf(info.lmb), info.lmd};
  });
}

std::vector<PackageRecord> fetchPackages(ShellSession& session, auto operation, const auto&... arguments) {
  return recordsOf(session.call("Unable to find any packages", operation, arguments...).packages, toPackageRecord);
}

ServerRoleRecord toServerRoleRecord(const t__ServerRole& role) {
  return {.id = role.id,
          .name = textOf(role.name),
          .displayName = textOf(role.displayname),
          .description = textOf(role.description),
          .familyId = role.familyId,
          .familyType = textOf(role.familyType),
          .hasChildren = role.hasChildren != 0,
          .isBase = role.isBase != 0};
}

}  // namespace

Nvra toNvra(const t__NVRA& nvra) {
  return {textOf(nvra.name), textOf(nvra.version), textOf(nvra.release), textOf(nvra.arch), nvra.id};
}

RecipeTypeRecord toRecipeTypeRecord(const t__RecipeType& type) {
  return {.id = type.id,
          .displayName = textOf(type.displayName),
          .objectType = type.objectType,
          .objectDescription = textOf(type.objectDescription),
          .hasStackInstructions = type.hasStackInstructions != 0,
          .needsStackInit = type.needsStackInit != 0,
          .needsKernelEnv = type.needsKernelEnv != 0};
}

FamilyRecord toFamilyRecord(const t__FamilyInfo& info) {
  return {toNvra(info.family), textOf(info.os), recordsOf(info.recipeTypes, toRecipeTypeRecord)};
}

std::vector<FamilyRecord> getAvailableFamilies(ShellSession& session) {
  return recordsOf(session.call("Unable to find any families", &Vux::getAvailableFamilies).info, toFamilyRecord);
}

const FamilyRecord* findFamily(const std::vector<FamilyRecord>& families, int id, std::string_view name) {
  return findByIdOrUniqueName(families, id, name);
}

std::optional<int> familyIdForName(ShellSession& session, std::string_view name) {
  static std::optional<std::vector<FamilyRecord>> families;
  if (!families && !succeeds([&] { families = getAvailableFamilies(session); })) return std::nullopt;
  const FamilyRecord* family = findFamily(*families, -1, name);
  return family ? std::optional(family->id) : std::nullopt;
}

std::vector<DistributionRecord> getAllDistributions(ShellSession& session) {
  return fetchDistributions(session, &Vux::getAllDistributions);
}

std::vector<DistributionRecord> getIdentifiedDistributions(ShellSession& session, int id, const std::string& name) {
  return fetchDistributions(session, &Vux::getIdentifiedDistributions, id, name);
}

PackageRecord toPackageRecord(const t__PackageInfo& info) {
  return {{textOf(info.name), textOf(info.version), textOf(info.release), textOf(info.arch), info.id},
          info.distid,
          info.familyid,
          textOf(info.os),
          textOf(info.packager),
          textOf(info.vendor),
          info.buildtime,
          textOf(info.buildhost),
          textOf(info.group),
          textOf(info.lmb),
          info.lmd};
}

std::vector<PackageRecord> getIdentifiedPackages(ShellSession& session, int id, const std::string& name) {
  return fetchPackages(session, &Vux::getIdentifiedPackages, id, name);
}

std::vector<PackageRecord> getPackagesForFamily(ShellSession& session, int familyId) {
  return fetchPackages(session, &Vux::getPackagesForFamily, familyId);
}

FileRecord toFileRecord(const t__FileInfo& info) {
  return {.fileId = info.FileId,
          .pathname = textOf(info.pathname),
          .baseName = safe_basename(textOf(info.pathname)),
          .family = toNvra(info.family),
          .pkg = toNvra(info.pkg),
          .distributionId = info.distributionId,
          .distribution = textOf(info.distribution),
          .uid = info.uid,
          .gid = info.gid,
          .size = info.size,
          .isDirectory = info.isDirectory != 0};
}

std::vector<ServerRoleRecord> getServerRoles(ShellSession& session, int familyId, int parentId) {
  const std::string failure = text::cat("Unable to find any server roles for family ", familyId);
  return recordsOf(session.call(failure, &Vux::getServerRoles, familyId, parentId), toServerRoleRecord);
}
