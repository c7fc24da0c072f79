// Finding kernels and their modules by where they lie, and recording a family's kernels as its dependencies.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/catalogue/packages.h"

enum QMKernelType : int { QM_KERNEL_ANY, QM_KERNEL_LINUX, QM_KERNEL_ESX_COS, QM_KERNEL_ESX_VMKERNEL };

/// Appends the family's kernel images of that kind. Returns 0 or -1.
int findKernelsForFamily(Repo* repository, int family, QMKernelType kerntype, std::vector<QMFileInfo>& kernels,
                         std::string& errmsg);

/// Appends the module files of the kernel with the file id `kernel`: those of one name, or all if `module` is empty.
/// A file below two of the kernel's module directories is listed twice. Returns 0 or -1; it is also -1, with `errmsg`
/// untouched, when the list ends up empty.
int findModulesForKernel(Repo* repository, const std::string& module, int kernel, std::vector<QMFileInfo>& modlist,
                         std::string& errmsg);

/// Links the family to each file that is marked as a required kernel (in the package), or, when there is none, to
/// each of its kernel images (in any package). Links that exist are left alone. Returns 0 or -1.
int addKernelDepsForFamily(Repo* repository, const QMFamily& family, std::string& errmsg);
int addKernelDepsForPkg(Repo* repository, const QMPackage& pkg, std::string& errmsg);
