// The catalogue as the shell's command groups see it: its records, and the calls that fetch them.
//
// Lists keep the service's order. A call that fails ends the command, as `ShellSession::call` does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/frame/session.h"

/// The identity of a family or a package.
struct Nvra {
  std::string name;
  std::string version;
  std::string release;
  std::string arch;
  int id = -1;
};

Nvra toNvra(const t__NVRA& nvra);

// ---- Families ----

struct RecipeTypeRecord {
  int id = -1;
  std::string displayName;
  qmt__BaseObjectType objectType = Kernel;
  std::string objectDescription;
  bool hasStackInstructions = false;
  bool needsStackInit = false;
  bool needsKernelEnv = false;
};

RecipeTypeRecord toRecipeTypeRecord(const t__RecipeType& type);

struct FamilyRecord : Nvra {
  std::string os;
  /// Those that can be built from the family.
  std::vector<RecipeTypeRecord> recipeTypes;
};

FamilyRecord toFamilyRecord(const t__FamilyInfo& info);
std::vector<FamilyRecord> getAvailableFamilies(ShellSession& session);

/// The family with the id, or else the only one with the name; null if there is none.
const FamilyRecord* findFamily(const std::vector<FamilyRecord>& families, int id, std::string_view name = {});

/// The only family of that name. The families are fetched once in a process; if that fails, it is reported, there is
/// no id, and the command goes on.
std::optional<int> familyIdForName(ShellSession& session, std::string_view name);

// ---- Distributions and packages ----

struct DistributionRecord {
  int id = -1;
  std::string name;
  int familyid = -1;
  /// Last modified by, and when.
  std::string lmb;
  std::int64_t lmd = 0;
};

std::vector<DistributionRecord> getAllDistributions(ShellSession& session);
/// By id or, if that is -1, by name.
std::vector<DistributionRecord> getIdentifiedDistributions(ShellSession& session, int id, const std::string& name);

struct PackageRecord : Nvra {
  int distid = -1;
  int familyid = -1;
  std::string os;
  std::string packager;
  std::string vendor;
  std::int64_t buildtime = 0;
  std::string buildhost;
  std::string group;
  std::string lmb;
  std::int64_t lmd = 0;
};

PackageRecord toPackageRecord(const t__PackageInfo& info);
/// By id or, if that is -1, by name in every family.
std::vector<PackageRecord> getIdentifiedPackages(ShellSession& session, int id, const std::string& name);
std::vector<PackageRecord> getPackagesForFamily(ShellSession& session, int familyId);

// ---- Files ----

struct FileRecord {
  int fileId = -1;
  std::string pathname;
  std::string baseName;
  Nvra family;
  Nvra pkg;
  int distributionId = -1;
  std::string distribution;
  int uid = 0;
  int gid = 0;
  std::int64_t size = 0;
  bool isDirectory = false;
};

FileRecord toFileRecord(const t__FileInfo& info);

// ---- Server roles ----

struct ServerRoleRecord {
  int id = -1;
  std::string name;
  std::string displayName;
  std::string description;
  int familyId = -1;
  std::string familyType;
  bool hasChildren = false;
  bool isBase = false;
};

/// In the place of a parent's id.
inline constexpr int kAllServerRoles = 0;
inline constexpr int kTopLevelServerRoles = -1;

std::vector<ServerRoleRecord> getServerRoles(ShellSession& session, int familyId, int parentId);
