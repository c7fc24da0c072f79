/*
 * Checks the two ways in which kernel files are known: by rows in the kernels table, and by path
 * and package alone. Most tests go through the helpers of the fixture: mark stores a file's mark
 * and hands back its id, marked turns a filter into the ids it finds, and linked reads back stored
 * dependencies. Expected rows hold ids as literals, so the order in which a test creates files and
 * marks matters.
 */
#include "libqmrepo/catalogue/kernels.h"

#include "catalogue_test.h"
#include "libqmrepo/catalogue/kernel_files.h"

namespace {

struct Kernels : Catalogue {
  // The record starts with id -1 and must take the id that newKernelFile returns before
  // parentKernelFile gets it.
  int mark(int fileID, QM_KERNEL_FILE_ATTR attr, QM_KERNEL_FILE_STATE state, int parent = -1) {
    QMKFileInfo file{{.fileID = fileID}, -1, parent, state, attr};
    file.id = newKernelFile(repo, file, errmsg);
    EXPECT_EQ(parentKernelFile(repo, file, errmsg), 1);
    return file.id;
  }

  // Success is 1 here, unlike the 0 of findKernelsForFamily. States are compared only when the
  // filter sets one.
  std::vector<int> marked(const QMKFileFilter& filter) {
    std::vector<QMKFileInfo> files;
    EXPECT_EQ(findKernelFiles(repo, filter, files, errmsg), 1) << errmsg;
    for (const QMKFileInfo& file : files) EXPECT_TRUE(!filter.hasState() || file.state == filter.state);
    return each(files, &QMKFileInfo::id);
  }

  // Ordering by the dependency's id gives the links in the order they were stored, not by path.
  std::string linked() const {
    return sql(
        "SELECT pathname FROM dependencies JOIN dentries ON FileId = dest_obj_id"
        " WHERE (src_type, src_obj_id, dest_type, domain, enforcement) = (32, 1, 8, 32, 2) ORDER BY id");
  }
};

TEST_F(Kernels, MarksAreStoredAsNegativeCodesAndFoundByFilter) {
  const int kernel = mark(family.file(base, "/k"), qm_kernel_file_attr_kernel, qm_kernel_file_state_require, 9);
  const int branch = mark(family.file(base, "/net"), qm_kernel_file_attr_branch, qm_kernel_file_state_optional, kernel);
  const int leaf = mark(family.file(base, "/a.ko"), qm_kernel_file_attr_leaf, qm_kernel_file_state_optional, kernel);
  // The first mark was given parent 9, which is no mark's id, and ends with -1. The others keep
  // parent 1, the id of that first mark.
  EXPECT_EQ(sql("SELECT parent, state, attr FROM kernels"), "-1|-4|-2\n1|-3|-3\n1|-3|-4");
  EXPECT_EQ(newKernelFile(repo, {}, errmsg), -1);

  QMKFileFilter filter;
  EXPECT_THAT(marked(filter), ElementsAre(kernel, branch, leaf));
  filter.kernel(family.id());
  EXPECT_THAT(marked(filter), ElementsAre(kernel));
  // The filter is reused: moduleName displaces the kernel criterion, since a leaf is found, and
  // moduleBranch then displaces the name.
  filter.moduleName(kernel, "a.ko", qm_kernel_file_state_optional);
  EXPECT_THAT(marked(filter), ElementsAre(leaf));
  filter.moduleBranch(kernel, qm_kernel_file_state_optional);
  EXPECT_THAT(marked(filter), ElementsAre(branch));
}

TEST_F(Kernels, ImagesAreFoundByPathAndToldApartByPackage) {
  family.file(base, "/boot/vmlinuz");
  const int plain = family.kernel(base);
  const int console = family.kernel(family.package("kernel-vmnix"), "2.4");
  const int vmkernel = family.file(family.package("VMware-esx-vmkernel"), "/usr/lib/vmware/vmkernel");
  const auto ofKind = [&](QMKernelType kind) {
    std::vector<QMFileInfo> kernels;
    // A stale message must not turn a successful search into a failure.
    errmsg = "left over from an earlier call";
    EXPECT_EQ(findKernelsForFamily(repo, family.id(), kind, kernels, errmsg), 0);
    return each(kernels, &QMFileInfo::fileID);
  };
  // The bare /boot/vmlinuz, with no version after it, is not taken for a kernel.
  EXPECT_THAT(ofKind(QM_KERNEL_ANY), ElementsAre(plain, console, vmkernel));
  EXPECT_THAT(ofKind(QM_KERNEL_LINUX), ElementsAre(plain));
  EXPECT_THAT(ofKind(QM_KERNEL_ESX_COS), ElementsAre(console));
  EXPECT_THAT(ofKind(QM_KERNEL_ESX_VMKERNEL), ElementsAre(vmkernel));
}

TEST_F(Kernels, ModulesLieBelowTheKernelsDirectoriesInPackagesOfItsArchitecture) {
  const int kernel = family.kernel(base, "2.6");
  const std::string top = "/lib/modules/2.6/kernel/";
  const int own = family.file(base, top + "net/e1000.ko");
  const int nested = family.file(base, top + "misc/e1000e.ko");
  const int added = family.file(family.package("extra"), top + "tg3.ko");
  family.file(family.package("foreign", {.arch = "i686"}), top + "e1000.ko");
  const auto modules = [&](const char* name, int result) {
    std::vector<QMFileInfo> files;
    EXPECT_EQ(findModulesForKernel(repo, name, kernel, files, errmsg), result);
    EXPECT_THAT(each(files, &QMFileInfo::distributionID), testing::Each(-1));
    return each(files, &QMFileInfo::fileID);
  };
  EXPECT_THAT(modules("", 0), ElementsAre(own, nested, added, nested));
  // The name is compared as a whole and without regard to case: E1000 finds e1000.ko but not
  // e1000e.ko. The i686 package's file of the same name stays out.
  EXPECT_THAT(modules("E1000", 0), ElementsAre(own));
  // Finding nothing gives -1 but no message, so a caller cannot rely on the text alone.
  EXPECT_THAT(modules("none", -1), IsEmpty());
  EXPECT_EQ(errmsg, "");
}

TEST_F(Kernels, MarkedKernelsAreLinkedOnceAndImagesOnlyInTheirAbsence) {
  const int other = family.package("other");
  family.file(base, "/boot/vmlinuz-1");
  mark(family.file(base, "/boot/vmlinuz-2"), qm_kernel_file_attr_kernel, qm_kernel_file_state_require);
  EXPECT_EQ(addKernelDepsForFamily(repo, QMFamily(repo, family.id()), errmsg), 0);
  EXPECT_EQ(linked(), "/boot/vmlinuz-2");
  EXPECT_EQ(addKernelDepsForPkg(repo, {.id = other, .familyID = family.id()}, errmsg), 0);
  // The other package has no mark, so the family's images are used. Since vmlinuz-2 is already
  // linked, only vmlinuz-1 is added.
  EXPECT_EQ(linked(), "/boot/vmlinuz-2\n/boot/vmlinuz-1");
}

}  // namespace
