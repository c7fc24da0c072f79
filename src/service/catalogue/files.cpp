// The catalogue's files, kernels and modules. Any user may look.
#include <algorithm>

#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/catalogue/kernel_files.h"
#include "libqmrepo/catalogue/kernels.h"
#include "libqmrepo/files/dentries.h"
#include "service/frame/conversions.h"

namespace {

// As a string_view it makes == compare text. Were it a plain char pointer, the comparison with
// `dirname` below would compare addresses.
constexpr std::string_view kRoot = "/";
/// What the entries of "/", and "/" itself, have for their directory.
constexpr int kRootID = 0;

/// If several packages hold the path, the newest dentry is the one.
int directoryID(const Request& request, int familyID, const char* path) {
  // Both faults below share this phrase, one for a lookup that fails and one for a path the family
  // does not have.
  const std::string directory = text::cat("find directory '", path, "' in family (id = ", familyID, ").");
  const auto ids = request.list<int>(": Failed to " + directory, getFileIDofPath, familyID, path, /*package=*/0);
  if (ids.empty()) throw clientFault(": Unable to " + directory, noRecord("file"));
  // Taking the first id gives the newest dentry only as long as getFileIDofPath lists the newest
  // first.
  return ids.front();
}

/// What lies in "/" has as its parent either 0 or, as the importers store it, the dentry "/", whose own parent is 0.
/// That dentry is not listed, but it counts towards the limit.
std::vector<QMFileInfo> topLevelEntries(const auto& entriesOf, std::size_t maxFiles) {
  const auto isRoot = [](const QMFileInfo& file) { return file.pathname == kRoot; };
  // Kept apart from `files`, because the loop appends to `files`, and growing a vector while
  // walking it would invalidate the iterators.
  const std::vector<QMFileInfo> parentless = entriesOf(kRootID);
  std::vector<QMFileInfo> files = parentless;
  for (const QMFileInfo& file : parentless) {
    if (isRoot(file)) std::ranges::move(entriesOf(file.fileID), std::back_inserter(files));
  }
  // Sorting comes before the cut, so that the limit keeps the first paths by name from both
  // sources together. "/" sorts ahead of every path that begins with it. With "/", "/srv" and,
  // below the dentry "/", "/bin" and "/etc", a limit of 3 keeps "/", "/bin" and "/etc", and the
  // caller gets the last two.
  std::ranges::stable_sort(files, {}, &QMFileInfo::pathname);
  if (maxFiles != 0 && files.size() > maxFiles) files.resize(maxFiles);
  std::erase_if(files, isRoot);
  return files;
}

// The query is itself a QMDependency: the family as its source, an empty destination, and the
// kernel domain.
std::vector<QMDependency> kernelLinks(const Request& request, int family) {
  return request.listThrowing<QMDependency>(
      text::cat(": Failed to get kernels for family (id = ", family, ")."), [&](Repo* repo, auto& links) {
        QMDependency(repo, family, {QM_DEP_TYPE_FAMILY, family}, {}).setDomain(QM_DOM_KERNEL).getDependencies(links);
      });
}

/// A link to a file that is gone adds nothing.
std::vector<QMFileInfo> kernelsOf(const Request& request, int family) {
  std::vector<QMFileInfo> kernels;
  for (const QMDependency& link : kernelLinks(request, family)) {
    const auto [type, id] = link.getDestination();
    // The id is a file's only if the destination is a dentry; with another type it would be looked
    // up as the wrong kind of thing.
    if (type != QM_DEP_TYPE_DENTRY) continue;
    // Each call adds to the same vector, so the kernels gather in the order of their links. A
    // negative result is a failure and ends the whole request, even if earlier kernels were found.
    if (std::string errmsg; getQMFileInfoForFileID(request.repo(), id, kernels, errmsg) < 0) {
      const std::string phrase = text::cat(": failed getting file (id=", id, ") for family ", family, '.');
      request.logFailure(phrase, errmsg);
      throw clientFault(phrase, errmsg);
    }
  }
  return kernels;
}

}  // namespace

int qmt__getFilesForDirectory(soap* context, const char* hmac, int familyID, const char* dirname, int maxFiles,
                              ArrayOfFileInfo& list) {
  return serve(context, __func__, [&](Request& request) {
    // A limit of 0 is allowed, and topLevelEntries takes it as no limit. Refusing negative counts
    // also matters there, where the count becomes a std::size_t and -1 would turn into a huge
    // number.
    Arguments()
        .id(familyID, "family")
        .nonEmpty(dirname, "directory name")
        .expect(maxFiles >= 0, text::cat("Invalid file count (", maxFiles, "). "))
        .check();
    request.identify(hmac);
    const std::string failed =
        text::cat(": Failed to get files in directory '", dirname, "' from family (id = ", familyID, ").");
    // The limit applies to each query by itself. For "/" there can be two, so a limit of 3 may
    // bring six entries, which topLevelEntries then cuts.
    const auto entriesOf = [&](int directory) {
      return request.list<QMFileInfo>(failed, getFilesForDirectory, familyID, directory, maxFiles);
    };
    // "/" is not looked up as a path, so a family without a dentry for it gives a list and not the
    // fault that directoryID throws for an unknown directory.
    const auto files =
        dirname == kRoot ? topLevelEntries(entriesOf, maxFiles) : entriesOf(directoryID(request, familyID, dirname));
    request.fill(list, files, toSoapFileInfo);
  });
}

int qmt__getFilesForPackage(soap* context, const char* hmac, int packageID, ArrayOfFileInfo& list) {
  return serve(context, __func__, [&](Request& request) {
    checkArgument(packageID > 0, "Invalid package ID.");
    request.identify(hmac);
    const std::string failed = text::cat(": Failed to get files for package (id = ", packageID, ").");
    request.fill(list, request.list<QMFileInfo>(failed, getFilesForPackage, packageID), toSoapFileInfo);
  });
}

int qmt__getFileInfoForFileID(soap* context, const char* hmac, int fileid, ArrayOfFileInfo& list) {
  return serve(context, __func__, [&](Request& request) {
    checkArgument(fileid > 0, "Invalid file ID.");
    request.identify(hmac);
    const std::string failed = text::cat(": Failed to find file (id = ", fileid, ").");
    request.fill(list, request.list<QMFileInfo>(failed, getQMFileInfoForFileID, fileid), toSoapFileInfo);
  });
}

int qmt__findFilesByName(soap* context, const char* hmac, const char* pathname, int familyID, ArrayOfFileInfo& list) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().present(pathname, "pathname").check();
    request.identify(hmac);
    const std::string failed = text::cat(": Failed to get existing files for path '", pathname, "'.");
    request.fill(list, request.list<QMFileInfo>(failed, findFilesByName, pathname, familyID), toSoapFileInfo);
  });
}

int qmt__findKernelsForFamily(soap* context, const char* hmac, int family, ArrayOfFileInfo& list) {
  return serve(context, __func__, [&](Request& request) {
    checkArgument(family > 0, "Invalid family ID.");
    request.identify(hmac);
    request.fill(list, kernelsOf(request, family), toSoapFileInfo);
  });
}

int qmt__findModulesForKernel(soap* context, const char* hmac, const char* ModuleName, int KernelID,
                              ArrayOfFileInfo& list) {
  return serve(context, __func__, [&](Request& request) {
    // An empty module name passes, as the wording below has a case for it.
    Arguments().id(KernelID, "kernel").present(ModuleName, "module name").check();
    request.identify(hmac);
    // For kernel 5, an empty name gives "Failed to get modules for kernel (id = 5)." and "ext4"
    // gives "Failed to get module ext4 for kernel (id = 5)."
    const std::string failed = text::cat(": Failed to get module", isEmpty(ModuleName) ? "s" : " ", ModuleName,
                                         " for kernel (id = ", KernelID, ").");
    const QMKFileFilter filter{.filename = ModuleName, .parentID = KernelID};
    // The two lookups are never merged: if findKernelFiles has even one match, only its results
    // are listed, and findModulesForKernel is asked only when there is none.
    if (const auto marked = request.list<QMKFileInfo>(failed, findKernelFiles, filter); !marked.empty()) {
      request.fill(list, marked, toSoapFileInfo);
    } else {
      request.fill(list, request.list<QMFileInfo>(failed, findModulesForKernel, ModuleName, KernelID), toSoapFileInfo);
    }
  });
}
