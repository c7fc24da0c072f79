// How many bytes a stack instruction names. Removing something is as large as adding it.
#include <queue>
#include <set>

#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/recipes/role_closure.h"
#include "service/recipes/stack_data.h"
#include "serviceStub.h"

namespace {

constexpr int kRootDirectory = 0;

/// Of QMFileInfo or QMBFile rows.
std::int64_t totalSize(const auto& files) {
  std::int64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

std::int64_t sumPackageFileSizes(const Request& request, int id) {
  return totalSize(request.list<QMFileInfo>(failedToGetData("package", id), getFilesForPackage, id));
}

/// Everything below the directory but the directories themselves.
std::int64_t treeSize(const StackData& stack, int top) {
  constexpr unsigned kUnlimited = 0;
  const std::string failed =
      text::cat(": Failed to get files for a subdirectory of '", stack.data, "' from ", stack.family());
  std::int64_t total = 0;
  for (std::queue<int> directories({top}); !directories.empty(); directories.pop()) {
    for (const QMFileInfo& entry : stack.request.list<QMFileInfo>(failed, getFilesForDirectory, stack.familyID,
                                                                  directories.front(), kUnlimited)) {
      if (entry.isDirectory && entry.fileID != kRootDirectory) {
        directories.push(entry.fileID);
      } else {
        total += entry.size;
      }
    }
  }
  return total;
}

std::int64_t pathSize(const StackData& stack) {
  if (stack.data == "/") return treeSize(stack, kRootDirectory);
  const auto id = stack.fileOfPath();
  if (!id) {
    throw clientFault(text::cat(": Unable to find pathname '", stack.data, "' in ", stack.family()), noRecord("file"));
  }
  const auto file = stack.file(*id);
  if (!file) return 0;
  return file->isDirectory ? treeSize(stack, *id) : file->size;
}

std::int64_t fileSize(const StackData& stack) {
  const auto file = stack.file(stack.id("file"));
  return file ? file->size : 0;
}

std::int64_t applicationSize(const StackData& stack) {
  const auto application = stack.application(stack.id("application"));
  return application ? sumPackageFileSizes(stack.request, application->pkg_id) : 0;
}

std::list<QMDependency> dependenciesOfRoles(const StackData& stack) {
  std::vector<std::string> names;
  splitList(stack.data, names);
  std::list<QMDependency> dependencies;
  try {
    loadServerRoleDependencies(stack.request.repo(), stack.familyID, names, dependencies);
  } catch (const QMRepoException& error) {
    throw serverFault(": Failed to get environment initialization data.", error.message());
  }
  return dependencies;
}

/// The packages and files that the roles pull in, each once.
std::int64_t rolesSize(const StackData& stack) {
  std::int64_t total = 0;
  std::set<std::pair<int, int>> counted;
  for (const QMDependency& dependency : dependenciesOfRoles(stack)) {
    const auto [type, id] = dependency.getDestination();
    if (!counted.emplace(type, id).second) continue;
    if (type == QM_DEP_TYPE_PACKAGE) total += sumPackageFileSizes(stack.request, id);
    if (type == QM_DEP_TYPE_DENTRY) {
      total += totalSize(stack.request.list<QMBFile>(failedToGetData("file", id), getFileStats, id));
    }
  }
  return total;
}

std::int64_t estimate(StackSubject subject, const StackData& stack) {
  switch (subject) {
    case StackSubject::ServerRoles: return rolesSize(stack);
    case StackSubject::Pathname: return pathSize(stack);
    case StackSubject::Package: return sumPackageFileSizes(stack.request, stack.id("package"));
    case StackSubject::PackageGroup: return stack.packageGroupSize().value_or(0);
    case StackSubject::Filetype: return stack.filetypeSize().value_or(0);
    case StackSubject::File: return fileSize(stack);
    case StackSubject::Application: return applicationSize(stack);
  }
  return 0;
}

}  // namespace

int qmt__getSizeEstimateForStackInstruction(soap* context, const char* hmac, int familyID, const char* stackInstruction,
                                            qmt__getSizeEstimateResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().present(stackInstruction, "stack specification").check();
    checkArgument(!isEmpty(stackInstruction), "Invalid (empty) stack specification. ");
    checkArgument(isValidStackSpecification(stackInstruction), "Invalid (malformed) stack specification. ");
    request.identify(hmac);

    std::string instruction;
    std::string data;
    splitStackSpecification(stackInstruction, instruction, data);
    response.size = estimate(subjectOf(instruction), {request, familyID, data});
  });
}
