#include "libqmrepo/catalogue/kernels.h"

#include <string_view>
#include <utility>

#include "common/text.h"
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/catalogue/kernel_files.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/query.h"

namespace {

constexpr std::string_view kKernelPaths = R"(
  de.FileId IN (
    SELECT FileId FROM dentries WHERE family = ?1 AND pathname > '/boot/vmlinuz' AND pathname < '/boot/vmlinu{'
    UNION ALL
    SELECT FileId FROM dentries
    WHERE family = ?1 AND pathname IN ('/usr/lib/vmware/vmkernel', '/usr/lib/vmware-debug/vmkernel'))
  ORDER BY de.FileId)";

// The file type is the top four bits of the mode: 4 is a directory, 8 a regular file.
constexpr std::string_view kModuleDirectories = R"(
  SELECT d.pathname, d.family, p.arch FROM dentries d JOIN packages p ON p.id = d.package
  WHERE d.package = (SELECT package FROM dentries WHERE FileId = ?)
    AND (d.mode / 4096) % 16 = 4 AND d.FileName IN ('kernel', 'misc', 'vmkmod')
  ORDER BY d.FileId)";

constexpr std::string_view kModuleFiles = R"(
  de.pathname > ?1 || '/' AND de.pathname < ?1 || '/{' AND de.family = ?2 AND p.arch = ?3
  AND (de.mode / 4096) % 16 = 8
  AND (?4 = '' OR de.pathname LIKE '/lib/modules/%/' || ?4 || '.%'
               OR de.pathname LIKE '/usr/lib/vmware%/vmkmod/%' || ?4 || '.%')
  ORDER BY de.FileId)";

struct ModuleDirectory {
  std::string path;
  int family = -1;
  std::string arch;
};

/// Writes the detailed trace lines of one operation.
struct Tracer {
  void operator()(const auto&... pieces) const { traceDetail("%s: %s\n", operation, text::cat(pieces...).c_str()); }

  void times(std::string_view subject, const Stmt& stmt) const {
    (*this)(subject,
            text::format(", SQL execution, fetch took (%g, %g) seconds.", stmt.getQueryTime(), stmt.getFetchTime()));
  }

  void entries(const std::vector<QMFileInfo>& files, std::string_view what, int id) const {
    (*this)("got ", files.size(), what, id);
    for (std::size_t i = 0; i < files.size(); ++i)
      (*this)("For entry ", i, ", got pathname = '", files[i].pathname, '\'');
  }

  const char* operation;
};

constexpr Tracer traceKernels{"findKernelsForFamily"};
constexpr Tracer traceModules{"findModulesForKernel"};

/// Clients are told neither the distribution nor the link target of a file that is found by its path.
QMFileInfo readFoundFile(Stmt& row) {
  QMFileInfo file = readFlatFileRow(row);
  file.distributionID = -1;
  file.symlinkName.clear();
  return file;
}

bool isOfKind(const QMFileInfo& kernel, QMKernelType kind) {
  const bool console = kernel.packageName == "kernel-vmnix";
  const bool vmkernel = kernel.packageName == "VMware-esx-vmkernel";
  switch (kind) {
    case QM_KERNEL_LINUX: return !console && !vmkernel;
    case QM_KERNEL_ESX_COS: return console;
    case QM_KERNEL_ESX_VMKERNEL: return vmkernel;
    default: return true;
  }
}

void appendModules(Repo* repo, const ModuleDirectory& directory, const std::string& module,
                   std::vector<QMFileInfo>& modules) {
  const bool all = module.empty();
  traceModules("looking for modules along path '", directory.path, "', in family ", directory.family,
               " and with arch '", directory.arch, '\'', all ? "" : text::cat(", for module '", module, '\''));
  const std::string subject = text::cat("for module ", all ? "'*'" : module);
  Query files = query(repo, QM_STMT_findModulesForKernel2, selectFiles(kModuleFiles), directory.path, directory.family,
                      directory.arch, module);
  files.forEach([&](Stmt& row) {
    modules.push_back(readFoundFile(row));
    traceModules(subject, ", got module path '", modules.back().pathname, '\'');
  });
  traceModules.times(all ? subject + ' ' : subject, files.row());
}

/// The required kernels that pass the filter or, when none is marked, all kernel images of its family.
std::vector<QMFileInfo> kernelsToLink(Repo* repo, const QMKFileFilter& filter, std::string& errmsg) {
  std::vector<QMKFileInfo> marked;
  orThrow(findKernelFiles(repo, filter, marked, errmsg), errmsg);
  std::vector<QMFileInfo> kernels(marked.begin(), marked.end());
  if (kernels.empty()) {
    errmsg.clear();
    orThrow(findKernelsForFamily(repo, filter.familyID, QM_KERNEL_ANY, kernels, errmsg), errmsg);
  }
  return kernels;
}

int addKernelDeps(Repo* repo, int familyID, int packageID, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    QMKFileFilter filter;
    filter.kernel(familyID);
    filter.packageID = packageID;
    for (const QMFileInfo& kernel : kernelsToLink(repo, filter, errmsg)) {
      QMDependency link(repo, familyID, {QM_DEP_TYPE_FAMILY, familyID}, {QM_DEP_TYPE_DENTRY, kernel.fileID});
      link.setEnforcement(QM_DEP_DEFAULT).setDomain(QM_DOM_KERNEL);
      if (!link.exists()) link.pushToDatabase();
    }
    return 0;
  });
}

}  // namespace

int findKernelsForFamily(Repo* repository, int family, QMKernelType kerntype, std::vector<QMFileInfo>& kernels,
                         std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const std::string subject = text::cat("for family ", family);
    Query images = query(repository, QM_STMT_findKernelsForFamily, selectFiles(kKernelPaths), family);
    images.forEach([&](Stmt& row) {
      QMFileInfo kernel = readFoundFile(row);
      traceKernels(subject, ", got kernel path '", kernel.pathname, '\'');
      if (isOfKind(kernel, kerntype)) kernels.push_back(std::move(kernel));
    });
    traceKernels.times(subject, images.row());
    traceKernels.entries(kernels, " kernel entries for family ", family);
    return 0;
  });
}

int findModulesForKernel(Repo* repository, const std::string& module, int kernel, std::vector<QMFileInfo>& modlist,
                         std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    traceModules("looking for modules tied to kernel ", kernel);
    const std::string subject = text::cat("for kernel ", kernel);
    query(repository, QM_STMT_findModulesForKernel, kModuleDirectories, kernel).forEach([&](Stmt& row) {
      ModuleDirectory directory;
      row.collectInto(directory.path, directory.family, directory.arch);
      traceModules.times(subject, row);
      traceModules(subject, ", got module path '", directory.path, "' for family ", directory.family, " and arch ",
                   directory.arch);
      appendModules(repository, directory, module, modlist);
    });
    if (modlist.empty()) {
      traceSummary("findModulesForKernel: for kernel %d, got NO modules\n", kernel);
      return -1;
    }
    traceModules.entries(modlist, " module entries for kernel ", kernel);
    return 0;
  });
}

int addKernelDepsForFamily(Repo* repository, const QMFamily& family, std::string& errmsg) {
  return addKernelDeps(repository, family.getID(), QMKFileFilter::invalid, errmsg);
}

int addKernelDepsForPkg(Repo* repository, const QMPackage& pkg, std::string& errmsg) {
  return addKernelDeps(repository, pkg.familyID, pkg.id, errmsg);
}
