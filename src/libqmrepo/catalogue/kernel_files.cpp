#include "libqmrepo/catalogue/kernel_files.h"

#include <string_view>

#include "common/text.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/record/where.h"

namespace {

constexpr int kSuccess = 1;
constexpr int kFailure = -1;
constexpr int kNoParent = -1;

// States and attributes are stored as negative codes: the values 0 (invalid) to 3 as -1 to -4.
constexpr int kHighestValue = 3;
int validOrZero(int value) { return value >= 0 && value <= kHighestValue ? value : 0; }
int toCode(int value) { return -1 - validOrZero(value); }
int fromCode(int code) { return validOrZero(-1 - code); }

constexpr std::string_view kFileColumns = dentryfilefields.substr(0, dentryfilefields.find(" FROM "));

// CROSS JOIN keeps the order: there are far fewer marks than files in a family.
constexpr std::string_view kMarkColumns = R"(, k.id, k.parent, k.state, k.attr
  FROM kernels k
    CROSS JOIN dentries de ON de.FileId = k.fileid
    JOIN families f ON f.id = de.family
    JOIN distributions d ON d.id = de.distribution
    JOIN packages p ON p.id = de.package)";

QMKFileInfo readMarkedFile(Stmt& row) {
  QMKFileInfo file{readFlatFileRow(row)};
  row.collectInto(file.id, file.parentID);
  file.state = static_cast<QM_KERNEL_FILE_STATE>(fromCode(row.collectInteger()));
  file.attr = static_cast<QM_KERNEL_FILE_ATTR>(fromCode(row.collectInteger()));
  return file;
}

}  // namespace

void QMKFileFilter::kernel(int family) {
  clear();
  familyID = family;
  state = qm_kernel_file_state_require;
  attr = qm_kernel_file_attr_kernel;
}

void QMKFileFilter::module(int parent, QM_KERNEL_FILE_STATE wanted) {
  clear();
  parentID = parent;
  state = wanted;
}

void QMKFileFilter::moduleBranch(int parent, QM_KERNEL_FILE_STATE wanted) {
  module(parent, wanted);
  attr = qm_kernel_file_attr_branch;
}

void QMKFileFilter::moduleLeaf(int parent, QM_KERNEL_FILE_STATE wanted) {
  module(parent, wanted);
  attr = qm_kernel_file_attr_leaf;
}

void QMKFileFilter::moduleName(int parent, const std::string& name, QM_KERNEL_FILE_STATE wanted) {
  module(parent, wanted);
  filename = name;
}

int newKernelFile(Repo* repository, const QMKFileInfo& file, std::string& errmsg) {
  if (!libqmrepoValidRecordId(file.fileID)) return kFailure;
  return reportingErrors(errmsg, [&] {
    return query(repository, QM_STMT_newKernelFile,
                 "INSERT INTO kernels(fileid, parent, state, attr) VALUES(?, ?, ?, ?)", file.fileID, kNoParent,
                 toCode(file.state), toCode(file.attr))
        .insert();
  });
}

int parentKernelFile(Repo* repository, const QMKFileInfo& file, std::string& errmsg) {
  if (!libqmrepoValidRecordId(file.fileID)) return kFailure;
  if (file.attr == qm_kernel_file_attr_kernel) return kSuccess;
  return reportingErrors(errmsg, [&] {
    query(repository, QM_STMT_parentKernelFile, "UPDATE kernels SET parent = ? WHERE id = ?", file.parentID, file.id)
        .execute();
    return kSuccess;
  });
}

int findKernelFiles(Repo* repository, const QMKFileFilter& filter, std::vector<QMKFileInfo>& files,
                    std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    Where where;
    where.addIf(filter.hasFamily(), "de.family = ?", filter.familyID)
        .addIf(filter.hasPackage(), "de.package = ?", filter.packageID)
        .addIf(filter.hasDistribution(), "de.distribution = ?", filter.distributionID)
        .addIf(filter.hasParent(), "k.parent = ?", filter.parentID)
        .addIf(filter.hasState(), "k.state = ?", toCode(filter.state))
        .addIf(filter.hasAttr(), "k.attr = ?", toCode(filter.attr))
        .addIf(filter.hasFilename(), "de.filename = ?", filter.filename);
    const std::string sql = text::cat(kFileColumns, kMarkColumns, where.sql(), " ORDER BY k.id");
    query(repository, sql, where.values()).appendTo(files, readMarkedFile);
    return kSuccess;
  });
}
