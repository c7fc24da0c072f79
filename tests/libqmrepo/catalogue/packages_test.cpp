/*
 * Checks how packages are stored and looked up by id, name, family, file, attribute and category,
 * and how exclusions are chosen, listed and flushed. Ids are often written as literals: the
 * fixture's base is package 1, and later packages count up from there in order of creation.
 * Several lookups append to the vector they are given, so some expectations cover the results of
 * two or more calls.
 */
#include "catalogue_test.h"
#include "common/text.h"
#include "libqmrepo/catalogue/exclusions.h"
#include "libqmrepo/catalogue/package_info.h"

namespace {

struct Packages : Catalogue {
  /// The ids of the packages that the lookup finds.
  std::vector<int> found(auto lookup, const auto&... arguments) {
    // This local vector hides the fixture's member of the same name, so results do not pile up
    // between calls. The lookup must take the repository first and the vector and message last.
    std::vector<QMPackage> packages;
    EXPECT_EQ(lookup(repo, arguments..., packages, errmsg), 0) << errmsg;
    return each(packages, &QMPackage::id);
  }

  std::vector<QMPackage> packages;
};

TEST_F(Packages, ANewPackageGetsItsOwnIdAndDate) {
  // The id 42 and the date 5 passed in are both replaced: the package becomes number 2, after
  // base, and its date is later than 5. The category 6 is kept.
  const int id = newPackage(repo, {42, 2, 3, "os", "n", "v", "r", "a", "p", "ve", 77, "h", "ann", 5, 6}, errmsg);
  EXPECT_EQ(sql("SELECT id, distribution, family, os, name, version, release, arch, packager, vendor, buildtime,"
                " buildhost, lmb, lmd > 5, category FROM packages WHERE name = 'n'"),
            "2|2|3|os|n|v|r|a|p|ve|77|h|ann|1|6");
  // The id decides when both are given: the name belongs to base, but the package found is the new
  // one with vendor ve.
  ASSERT_EQ(getIdentifiedPackages(repo, id, "base", packages, errmsg), 0);
  EXPECT_THAT(each(packages, &QMPackage::vendor), ElementsAre("ve"));
}

TEST_F(Packages, AFamilysListLeavesOutItsFirstSourcePackage) {
  FamilyBuilder other(repo, "Other");
  const int namesake = other.package("base"), source = family.sourcePackage(), second = family.sourcePackage();
  // Only the first source package is held back. The second is listed like an ordinary package, and
  // the namesake is absent because it belongs to the other family.
  EXPECT_THAT(found(getPackagesForFamily, family.id()), ElementsAre(base, second));
  EXPECT_THAT(found(getSourcePackageForFamily, family.id()), ElementsAre(source));
  EXPECT_THAT(found(getSourcePackageForFamily, other.id()), IsEmpty());
  EXPECT_THAT(found(getAllPackages), ElementsAre(base, namesake, source, second));
  // With id 0 the name alone decides, across families.
  EXPECT_THAT(found(getIdentifiedPackages, 0, "base"), ElementsAre(base, namesake));
  EXPECT_EQ(getIdentifiedPackages(repo, -1, "", packages, errmsg), -1);
  EXPECT_EQ(errmsg, "Bad package ID (id -1) yet no package name provided");
}

TEST_F(Packages, AProviderIsListedForEachMatchingFileOfTheFamily) {
  FamilyBuilder other(repo, "Other");
  other.file(other.package("foreign"), "/bin/sh");
  family.file(base, "/bin/sh");
  family.file(base, "/usr/bin/sh");
  getProviderOfFilename(repo, family.id(), "sh", packages);
  EXPECT_THAT(each(packages, &QMPackage::id), ElementsAre(base, base));
  getProviderOfPathname(repo, family.id(), "/bin/sh", packages);
  getProviderOfPathname(repo, family.id(), "/bin/%", packages);
  // Two entries came from the file name and one from /bin/sh. The percent sign is no wildcard in a
  // path, or the last call would have added a fourth.
  EXPECT_EQ(packages.size(), 3);
}

TEST_F(Packages, AttributesSelectByFolderNameAndValue) {
  family.package("second");
  family.package("bare");
  sql("INSERT INTO package_attributes(object_id, attr_name, attr_value, folder)"
      " VALUES(1, 'group', 'core', 1), (2, 'group', 'web', 1), (2, 'tag', 'core', 1), (3, 'group', 'core', 3)");
  // The search is fixed to folder 1, so package 3, whose only attribute lies in folder 3, never
  // appears.
  const auto with = [&](const char* name, const char* value, bool match) {
    return found(getPackagesWithExtendedAttribute, family.id(), name, value, 1, match);
  };
  // Empty name and value leave both open, and a package comes once for each attribute: package 2
  // has group and tag, hence twice.
  EXPECT_THAT(with("", "", false), ElementsAre(1, 2, 2));
  EXPECT_THAT(with("", "core", true), ElementsAre(1, 2));
  EXPECT_THAT(with("group", "core", true), ElementsAre(1));
  // With match false the value must differ: package 2 has group web, while package 1 has core and
  // drops out.
  EXPECT_THAT(with("group", "core", false), ElementsAre(2));
  EXPECT_EQ(getPackagesWithExtendedAttribute(repo, 0, "", "", 0, true, packages, errmsg), -1);
  EXPECT_EQ(errmsg, "Invalid family ID for package search.");
}

TEST_F(Packages, ACategoryListsItsPackagesFileByFile) {
  sql("INSERT INTO package_categories(id, name, type) VALUES(7, 'Drivers', 'Network')");
  family.directory(base, "/lib");
  const int driver = family.package("e1000", {.category = 7});
  family.file(driver, "/lib/e1000.ko");
  family.file(driver, "/lib/e1000.txt");
  std::vector<QMPackageInfo> list;
  ASSERT_EQ(QMPackageInfo::getPackageInfo(repo, family.id(), "Drivers", list, errmsg), 0);
  // One item stands for one file and carries just the file's own name, whereas getFilesForPackage
  // below gives the full path.
  ASSERT_THAT(each(list, &QMPackageInfo::getDentryPathName), ElementsAre("e1000.ko", "e1000.txt"));
  EXPECT_EQ(list[0].getPackageName(), "e1000");
  EXPECT_EQ(list[0].category.getType(), "Network");

  std::vector<QMFileInfo> files;
  EXPECT_EQ(getFilesForPackage(repo, driver, files, errmsg), 0);
  EXPECT_THAT(each(files, &QMFileInfo::pathname), ElementsAre("/lib/e1000.ko", "/lib/e1000.txt"));
  EXPECT_EQ(getFilesForPackage(repo, 0, files, errmsg), -1);
  EXPECT_EQ(errmsg, "Bad package ID");
}

TEST_F(Packages, ExclusionsAreChosenAmongNamesakesAndFlushedByFamily) {
  const int nine = family.package("lib", {.version = "1.9", .buildtime = 7});
  const int ten = family.package("lib", {.version = "1.10", .buildtime = 7});
  std::vector<QMVelka> velkas;
  EXPECT_EQ(getVelkasForExclusion(repo, family.id(), velkas, errmsg), 0);
  EXPECT_EQ(getVelkas(repo, family.id(), velkas, errmsg), 0);
  // The first call gives only packages that share a name, nine and ten, and the second appends the
  // whole family. Version 1.9 precedes 1.10, which a comparison as text would reverse.
  ASSERT_THAT(each(velkas, &QMVelka::id), ElementsAre(nine, ten, base, nine, ten));
  EXPECT_EQ(text::cat(velkas[0].name, ' ', velkas[0].version, '-', velkas[0].release, ' ', velkas[0].age),
            "lib 1.9-1 7");

  // An exclusion is accepted even for package 99, which does not exist, but it is missing from the
  // list below. The last one belongs to family 5 and must survive the flush of family 1.
  for (const QMExclusion& exclusion :
       {QMExclusion{0, 1, "i386", base}, {0, 1, "", nine}, {0, 1, "", ten}, {0, 1, "", 99}, {0, 5, "", base}}) {
    EXPECT_GT(newExclusion(repo, "ann", exclusion, errmsg), 0);
  }
  std::vector<QMExclusion> listed;
  EXPECT_EQ(getExclusions(repo, 1, listed, errmsg), 0);
  EXPECT_THAT(each(listed, &QMExclusion::exclude), ElementsAre(ten, nine, base));
  EXPECT_EQ(flushExclusions(repo, 1, errmsg), 0);
  EXPECT_EQ(sql("SELECT family, lmb FROM package_exclusions"), "5|ann");
}

}  // namespace
