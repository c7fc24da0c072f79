// The files that are marked as a kernel or as one of its modules. The marks form a tree under each kernel.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/files/file_records.h"

class Repo;

enum QM_KERNEL_FILE_STATE : int {
  qm_kernel_file_state_invalid,
  qm_kernel_file_state_exclude,
  qm_kernel_file_state_optional,
  qm_kernel_file_state_require,
};

enum QM_KERNEL_FILE_ATTR : int {
  qm_kernel_file_attr_invalid,
  qm_kernel_file_attr_kernel,
  qm_kernel_file_attr_branch,
  qm_kernel_file_attr_leaf,
};

/// A file with its mark.
struct QMKFileInfo : QMFileInfo {
  int id = -1;        ///< of the mark, not of the file
  int parentID = -1;  ///< the parent mark, not the file's directory
  QM_KERNEL_FILE_STATE state = qm_kernel_file_state_invalid;
  QM_KERNEL_FILE_ATTR attr = qm_kernel_file_attr_invalid;
};

/// A field that is empty or invalid matches anything.
struct QMKFileFilter {
  static constexpr int invalid = -1;

  bool hasFilename() const { return !filename.empty(); }
  bool hasFamily() const { return familyID != invalid; }
  bool hasPackage() const { return packageID != invalid; }
  bool hasDistribution() const { return distributionID != invalid; }
  bool hasParent() const { return parentID != invalid; }
  bool hasState() const { return state != qm_kernel_file_state_invalid; }
  bool hasAttr() const { return attr != qm_kernel_file_attr_invalid; }

  // Each of these replaces the whole selection.
  void clear() { *this = {}; }
  /// The family's required kernels.
  void kernel(int family);
  void module(int parent, QM_KERNEL_FILE_STATE wanted);
  void moduleBranch(int parent, QM_KERNEL_FILE_STATE wanted);
  void moduleLeaf(int parent, QM_KERNEL_FILE_STATE wanted);
  void moduleName(int parent, const std::string& name, QM_KERNEL_FILE_STATE wanted);

  std::string filename;  ///< without its directory
  int familyID = invalid;
  int packageID = invalid;
  int distributionID = invalid;
  int parentID = invalid;
  QM_KERNEL_FILE_STATE state = qm_kernel_file_state_invalid;
  QM_KERNEL_FILE_ATTR attr = qm_kernel_file_attr_invalid;
};

/// Marks the file, as yet without a parent. Returns the id of the mark, or -1.
int newKernelFile(Repo* repository, const QMKFileInfo& file, std::string& errmsg);

/// Gives the mark `file.id` its parent, unless it is a kernel's. Returns 1 or -1.
int parentKernelFile(Repo* repository, const QMKFileInfo& file, std::string& errmsg);

/// Appends the marked files that pass the filter. Returns 1 or -1.
int findKernelFiles(Repo* repository, const QMKFileFilter& filter, std::vector<QMKFileInfo>& files,
                    std::string& errmsg);
