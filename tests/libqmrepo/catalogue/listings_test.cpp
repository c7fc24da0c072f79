/*
 * Checks the lookups that list a whole family: its summary, its files and its link entries by
 * subset. The tests build rows through the fixture's family, often add a second family or a stray
 * row that must stay out, and compare the complete result. The last test runs the keyed lookups of
 * several catalogue headers together and looks at the SQL they issue instead of their results.
 */
#include <map>
#include <set>

#include "catalogue_test.h"
#include "libqmrepo/catalogue/categories.h"
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/catalogue/exclusions.h"
#include "libqmrepo/catalogue/family_listings.h"
#include "libqmrepo/catalogue/kernels.h"
#include "libqmrepo/catalogue/link_entries.h"
#include "libqmrepo/catalogue/package_info.h"

namespace {

using Listings = Catalogue;

TEST_F(Listings, TheSummaryHasOneItemForEachDistributionWithFigures) {
  FamilyBuilder(repo, "Unsummarised");
  // Only the first row yields an item: the one with distribution -1 is skipped, as is the family
  // without figures. The size 5000000000 is above 4294967295, so it would be cut short in a 32-bit
  // field.
  sql("INSERT INTO summary_data(family_id, distribution_id, num_packages, num_files, total_size)"
      " VALUES(1, 1, 2, 3, 5000000000), (1, -1, 1, 1, 1)");
  std::vector<QMFamilySummary> items;
  ASSERT_EQ(getFamilySummary(repo, items, errmsg), 0);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].family.getArch(), "x86_64");
  EXPECT_EQ(items[0].distribution.getName(), "Base");
  EXPECT_EQ(items[0].summary.numFiles, 3);
  EXPECT_EQ(items[0].summary.totalSize, 5000000000);
}

TEST_F(Listings, AFamilysFilesIncludeItsSourceMediaButNoneWithoutAPackage) {
  family.directory(base, "/DizedaredSource");
  // No package has id 99, so this file must not appear in the family's list.
  family.file(99, "/orphan");
  std::vector<QMFileInfo> files;
  EXPECT_EQ(findFilesForFamily(repo, family.id(), files, errmsg), 0);
  EXPECT_THAT(each(files, &QMFileInfo::pathname), ElementsAre("/", "/DizedaredSource"));
  EXPECT_EQ(findFilesForFamily(repo, 0, files, errmsg), -1);
  EXPECT_EQ(errmsg, "Family ID is invalid.");
}

TEST_F(Listings, EachPathFallsIntoItsLinkSubsets) {
  using Subsets = std::set<QMLinkEntryFilterType>;
  // A path may belong to several subsets or to none. Near misses mark the borders: /etc/rc is in
  // the runtime subset and /etc/rc.local is not, while /etc/initlog.conf is in ETC but
  // /etc/init.d/network only in ETC_PLUS.
  const std::map<std::string, Subsets> expected = {
      {"/bin/ls", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_BINARIES}},
      {"/bin/~odd", {QM_LINK_FILTER_RUNTIME}},
      {"/boot/grub", {}},
      {"/etc/X11/xorg.conf", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_X11, QM_LINK_FILTER_ETC, QM_LINK_FILTER_ETC_PLUS}},
      {"/etc/init.d/network", {QM_LINK_FILTER_ETC_PLUS}},
      {"/etc/initlog.conf", {QM_LINK_FILTER_ETC, QM_LINK_FILTER_ETC_PLUS}},
      {"/etc/rc", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_ETC, QM_LINK_FILTER_ETC_PLUS}},
      {"/etc/rc.local", {QM_LINK_FILTER_ETC_PLUS}},
      {"/lib/security/pam_unix.so", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_SOLIBS, QM_LINK_FILTER_PAM}},
      {"/opt/tool", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_OPT}},
      {"/usr/bin/passwd", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_BINARIES, QM_LINK_FILTER_DAEMONS}},
      {"/usr/lib/libc.a", {QM_LINK_FILTER_DEVELOPMENT}},
      {"/usr/lib/python2.4/test/all.py", {QM_LINK_FILTER_PYTHON}},
      {"/usr/lib64/perl5/strict.pm", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_PERL}},
      {"/usr/local/tool", {QM_LINK_FILTER_LOCAL}},
      {"/usr/sbin/sshD", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_DAEMONS}},
      {"/usr/share/javadoc/index.html", {QM_LINK_FILTER_RUNTIME, QM_LINK_FILTER_JAVA, QM_LINK_FILTER_SHARE}},
      {"/usr/share/man/ls.1", {}},
      {"/var/lib/rpm", {QM_LINK_FILTER_VAR}},
  };
  std::map<std::string, Subsets> actual;
  for (const auto& [path, subsets] : expected) {
    family.file(base, path);
    // Gives the path an entry even if no filter returns it. Without this, /boot/grub would be
    // missing from the map instead of having an empty set, and the comparison would fail.
    actual[path] = {};
  }
  FamilyBuilder other(repo, "Other");
  // If a filter let this file of another family through, the insertion below would create a key
  // that the table lacks.
  other.file(other.package("foreign"), "/lib/libforeign.so");

  std::vector<QMLinkEntry> links;
  // The walk relies on consecutive enumerators from RUNTIME up to ALL, which is itself left out. A
  // subset added between them is tested without a change here, but its paths must then be entered
  // in the table.
  for (auto filter = QM_LINK_FILTER_RUNTIME; filter != QM_LINK_FILTER_ALL; filter = QMLinkEntryFilterType(filter + 1)) {
    // Starts each subset with an empty list, so that no entry of the previous filter is counted
    // under this one.
    links.clear();
    ASSERT_EQ(findLinkEntriesForFamily(repo, family.id(), filter, links, errmsg), 0) << errmsg;
    for (const QMLinkEntry& link : links) {
      // The table names files only, so a directory returned by a filter would add a key of its own
      // and break the equality.
      if (!link.isDirectory) actual[link.pathName].insert(filter);
    }
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(Listings, LinkEntriesComeInPathOrderWithTheirTargets) {
  // Stored before /a but expected after it, which shows that the order comes from the path and not
  // from the id.
  family.link(base, "/z", "a");
  family.file(base, "/a");
  std::vector<QMLinkEntry> links;
  EXPECT_EQ(findLinkEntriesForFamily(repo, family.id(), QM_LINK_FILTER_ALL, links, errmsg), 0);
  ASSERT_THAT(each(links, &QMLinkEntry::pathName), ElementsAre("/", "/a", "/z"));
  EXPECT_EQ(links[2].symlinkName, "a");
  // In octal, 0120000 is the file type of a symbolic link and 0777 its permissions.
  EXPECT_EQ(links[2].mode, 0120777);
  EXPECT_EQ(findLinkEntriesForFamily(repo, family.id(), QMLinkEntryFilterType(17), links, errmsg), -1);
  EXPECT_EQ(errmsg, "Failed to locate requested filter.");
}

TEST_F(Listings, NoLookupByKeyScansItsTable) {
  const int kernel = family.kernel(base);
  // The kernel is created outside the lambda, so the statements that insert it are not among those
  // examined. A new lookup by key belongs inside.
  const auto statements = statementsOf(repo, [&] {
    std::vector<QMPackage> packages;
    std::vector<QMPackageInfo> infos;
    std::vector<QMFileInfo> files;
    std::vector<QMDependency> links;
    std::vector<QMExclusion> exclusions;
    std::vector<QMVelka> velkas;
    QMFamily(repo, 1).checkInvariants();
    QMDistribution(repo, 1).checkInvariants();
    QMCategory(repo, "OS", "Linux").checkInvariants();
    QMDependency link(repo, 1, {QM_DEP_TYPE_FAMILY, 1}, {QM_DEP_TYPE_DENTRY, kernel});
    link.getFromDatabase();
    link.exists();
    // Family -1 leaves the family open, so this search has only the source to go by, and the next
    // one only the destination.
    QMDependency(repo, -1, link.getSource(), {}).getDependencies(links);
    QMDependency(repo, -1, {}, link.getDestination()).getDependors(links);
    getIdentifiedPackages(repo, 0, "base", packages, errmsg);
    getPackagesForFamily(repo, 1, packages, errmsg);
    getPackagesWithExtendedAttribute(repo, 1, "", "value", 1, false, packages, errmsg);
    getProviderOfFilename(repo, 1, "sh", packages);
    getProviderOfPathname(repo, 1, "/bin/sh", packages);
    QMPackageInfo::getPackageInfo(repo, 1, "OS", infos, errmsg);
    getFilesForPackage(repo, base, files, errmsg);
    findFilesForFamily(repo, 1, files, errmsg);
    findKernelsForFamily(repo, 1, QM_KERNEL_ANY, files, errmsg);
    findModulesForKernel(repo, "e1000", kernel, files, errmsg);
    getExclusions(repo, 1, exclusions, errmsg);
    getVelkasForExclusion(repo, 1, velkas, errmsg);
  });
  // Return codes are dropped inside the lambda, so the message has to reveal a failure.
  // findModulesForKernel finds no e1000 here, yet leaves it empty.
  EXPECT_EQ(errmsg, "");
  // With nothing recorded, the check for scans would pass without having tested anything.
  EXPECT_THAT(statements, testing::Not(IsEmpty()));
  EXPECT_THAT(scanningStatements(repo, statements), IsEmpty());
}

}  // namespace
