/*
 * Checks the life of a stored record: it is filled by setters, passed by checkInvariants, written
 * by pushToDatabase and read back by getFromDatabase or a constructor. Families, distributions and
 * categories go through the same small helpers, which either store a record or return the text of
 * the exception it throws. Dependencies follow other rules: they are pushed without a separate
 * check and searched by example. Many expectations compare exact messages, so a change of wording
 * in the library shows up here.
 */
#include "catalogue_test.h"
#include "libqmrepo/catalogue/categories.h"
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/catalogue/distributions.h"
#include "libqmrepo/catalogue/families.h"

namespace {

using Records = RepositoryTest;

// The record is taken by value, here and in the next two helpers, so a failed attempt leaves the
// caller's object as it was.
template <class Exception>
std::string loading(auto record) {
  return thrownBy<Exception>([&] { record.getFromDatabase(); });
}

template <class Exception = QMIncompleteException>
std::string checking(auto record) {
  return thrownBy<Exception>([&] { record.checkInvariants(); });
}

template <class Exception = QMRepoException>
std::string pushing(auto record) {
  return thrownBy<Exception>([&] { record.pushToDatabase(); });
}

// Taken by reference so that the caller's record itself becomes up to date. A temporary can be
// stored too when a setter is chained, since it lives until the call ends.
void store(auto& record) {
  record.checkInvariants();
  record.pushToDatabase();
}

TEST_F(Records, AFamilyIsInsertedOnceAndUpdatedOnlyAfterACheck) {
  QMFamily family(repo, "Testix", "1.0", "i386");
  EXPECT_FALSE(family.isUpToDate());
  EXPECT_FALSE(family.exists());
  // Flags 0 and 2 are stored as bits, 1 + 4, which is the 5 in the row read below.
  store(family.setOS("os").setFlags(QMFamilyFlagSet({0, 2})).setLastModifiedBy("ann").setLastModifiedDate(5000000000));
  // A repeated push adds no second row.
  family.pushToDatabase();
  EXPECT_TRUE(family.isUpToDate());
  EXPECT_TRUE(family.exists());

  QMFamily loaded(repo, family.getID());
  // An unchanged record may be pushed without a check. The setter in the next line ends that, and
  // the push after it is refused.
  loaded.pushToDatabase();
  EXPECT_FALSE(loaded.setOS("other").isUpToDate());
  EXPECT_EQ(pushing<QMIncompleteException>(loaded), "pushToDatabase: Invariants not checked.");
  store(loaded);
  EXPECT_EQ(sql("SELECT id, name, os, version, arch, flags, lmb, lmd FROM families"),
            "1|Testix|other|1.0|i386|5|ann|5000000000");

  // setNew makes the push insert a second family instead of updating the first.
  store(loaded.setNew().setVersion("0.9"));
  // The vector starts with one family to show that getAllFamilies appends, which is why 1.0 comes
  // twice.
  std::vector<QMFamily> all{family};
  QMFamily::getAllFamilies(repo, all);
  EXPECT_THAT(each(all, &QMFamily::getVersion), ElementsAre("1.0", "1.0", "0.9"));
  EXPECT_TRUE(all.back().isUpToDate());
}

TEST_F(Records, AFailedLoadSaysWhoseFaultItIs) {
  sql("INSERT INTO families(name, version, arch) VALUES('a', '1', 'i386'), ('b', '2', 'x86_64'), ('b', '2', 'x86_64')");
  // The leading 8 is the length of the class name, as in type names under the Itanium C++ ABI, so
  // these messages depend on the compiler and on the name of the class.
  const std::string prefix = "8QMFamily:getFromDatabase: ";
  const std::string ambiguous = prefix + "ID, {name,version,arch} do not match the same entry.";
  EXPECT_EQ(loading<QMIncompleteException>(QMFamily(repo, 0)),
            prefix + "need ID or name, version arch, os tuple for Family.");
  EXPECT_EQ(loading<QMNoMatchException>(QMFamily(repo, 9)), prefix + "No such family ID");
  // Here the id names the second row and the tuple the first. In the next line the tuple fits rows
  // 2 and 3 while the id is 1, and the message is the same.
  EXPECT_EQ(loading<QMAmbiguousException>(QMFamily(repo, "a", "1", "i386").setID(2)), ambiguous);
  EXPECT_EQ(loading<QMAmbiguousException>(QMFamily(repo, "b", "2", "x86_64").setID(1)), ambiguous);

  // The constructor does not throw when two rows fit. It leaves the id at -1, and the error comes
  // out on the first explicit question.
  const QMFamily twice(repo, "b", "2", "x86_64");
  EXPECT_EQ(twice.getID(), -1);
  EXPECT_EQ(thrownBy([&] { twice.exists(); }), prefix + "ERROR!  Multiple entries for same {name,version,arch}!");
  EXPECT_THAT(logged(), HasSubstr("Exception: " + prefix + "ERROR!"));
  // The copy gets an O/S because an empty one is refused by the same check.
  EXPECT_EQ(checking<QMDuplicateKeyException>(QMFamily(twice).setOS("os")), "Invariant failed - duplicate family.");
}

TEST_F(Records, AFamilysInvariantsAreCheckedInOrder) {
  // Each step mends just the field named by the previous message, and the setters change this one
  // object, so the order of the checks becomes visible. The arch I386 gets past the test for
  // emptiness and is refused only once the O/S is set, as its case is wrong.
  QMFamily family(repo);
  EXPECT_EQ(checking(family), "Invariant failed - family name is empty.");
  EXPECT_EQ(checking(family.setName("a")), "Invariant failed - family version is empty.");
  EXPECT_EQ(checking(family.setVersion("1")), "Invariant failed - family arch is empty.");
  EXPECT_EQ(checking(family.setArch("I386")), "Invariant failed - family O/S is empty.");
  EXPECT_EQ(checking(family.setOS("os")), "Invariant failed - family arch must be 'i386' or 'x86_64'.");
}

TEST_F(Records, AFailingDatabaseIsNeverTakenForAnEmptyOne) {
  QMFamily family(repo);
  store(family.setName("a").setVersion("1").setArch("i386").setOS("os"));
  sql("DROP TABLE families");
  // The constructor swallows the error and leaves the record not up to date, but loading, pushing
  // and checking must each report it instead of claiming that nothing was found.
  EXPECT_FALSE(QMFamily(repo, 1).isUpToDate());
  EXPECT_THAT(loading<QMRepoException>(family), StartsWith("8QMFamily:getFromDatabase:  line="));
  EXPECT_THAT(pushing(family), StartsWith("pushToDatabase line="));
  EXPECT_THAT(checking<QMRepoException>(family), HasSubstr("no such table"));
}

TEST_F(Records, ADistributionsNameIsUniqueWithinAFamilyThatExists) {
  // Each builder brings a distribution named Base, with ids 1 and 2, so the same name in two
  // families is no clash.
  const FamilyBuilder first(repo), second(repo, "Other");
  EXPECT_EQ(checking(QMDistribution(repo, "Extra", 7)), "Invariant failed - invalid family ID 7.");
  // Marked as new, the record no longer counts as the row it was loaded from, and that row becomes
  // its duplicate.
  EXPECT_EQ(checking<QMDuplicateKeyException>(QMDistribution(repo, "Base", first.id()).setNew()),
            "Invariant failed - duplicate name.");
  EXPECT_THAT(loading<QMIncompleteException>(QMDistribution(repo)), StartsWith("14QMDistribution: getFromDatabase"));
  // Family -1 is not a wildcard here, although two distributions are named Base.
  EXPECT_EQ(loading<QMNoMatchException>(QMDistribution(repo, "Base", -1)), "getFromDatabase: No such Distribution");

  store(QMDistribution(repo).setName("Add-ons").setFamilyID(first.id()));
  std::vector<QMDistribution> found;
  QMDistribution::getDistributions(repo, first.id(), found);
  // Family 0 lists the distributions of both families and appends them: 1 and 3 from the first
  // call, then 1, 2 and 3.
  QMDistribution::getDistributions(repo, 0, found);
  EXPECT_THAT(each(found, &QMDistribution::getID), ElementsAre(1, 3, 1, 2, 3));
  EXPECT_EQ(found[1].getName(), "Add-ons");
}

TEST_F(Records, CategoriesAreUniquePairsListedByNameAndType) {
  for (const auto& [name, type] : {std::pair{"OS", "Linux"}, {"Drivers", "Video"}, {"Drivers", "Audio"}}) {
    store(QMCategory(repo).setName(name).setType(type));
  }
  EXPECT_EQ(QMCategory(repo, "Drivers", "Audio").getID(), 3);
  // Both words occur, but not as a pair.
  EXPECT_FALSE(QMCategory(repo, "OS", "Audio").exists());
  EXPECT_EQ(checking(QMCategory(repo, "OS", "")), "Invariant failed - category type is empty.");
  // Category 2 is Drivers and Video; with the type Audio it would equal category 3.
  EXPECT_THROW(QMCategory(repo, 2).setType("Audio").checkInvariants(), QMDuplicateKeyException);
  EXPECT_EQ(loading<QMNoMatchException>(QMCategory(repo, 0)),
            "10QMCategory:getFromDatabase: No such ID, name, or type");

  std::vector<std::string> words;
  QMCategory::getAllNames(repo, words);
  QMCategory::getTypes(repo, words, "Drivers");
  // Drivers is given once though two categories bear it, and the types follow because the second
  // call appends.
  EXPECT_THAT(words, ElementsAre("OS", "Drivers", "Video", "Audio"));
}

// The package and the file share the number 42 on purpose, so a search that ignored the type would
// mix them up.
const QMDependencyObject kRole(QM_DEP_TYPE_SERVER_ROLE, 3), kPackage(QM_DEP_TYPE_PACKAGE, 42),
    kFile(QM_DEP_TYPE_DENTRY, 42);

TEST_F(Records, ADependencyMustBeCompleteAndNewUnlessItIsConditional) {
  EXPECT_EQ(pushing(QMDependency(repo, 1, kRole, {})),
            "pushToDatabase: Cannot write incomplete dependency - {Server role:3} -> {Unknown<0>:-1}");
  QMDependency link(repo, 1, kRole, kPackage);
  link.setDomain(QM_DOM_SERVER_ROLE).setEnforcement(QM_DEP_DEFAULT).pushToDatabase();
  // The second push updates the same row, which is why id 1 is mandatory when read back below.
  link.setEnforcement(QM_DEP_MANDATORY).pushToDatabase();
  // Another family does not avoid the collision, since the same two ends are already linked.
  EXPECT_EQ(pushing(link.makeNew().setFamilyID(2)),
            "pushToDatabase: Dependency collision on insert - {Server role:3} -> {Package:42}");
  // The link is still new and in family 2, and as a conditional one it may repeat the ends. It
  // becomes row 2.
  link.setEnforcement(QM_DEP_CONDITIONAL).pushToDatabase();
  EXPECT_EQ(QMDependency(repo, 2).getDestination(), kPackage);

  QMDependency byEnds(repo, 1, kRole, kPackage);
  byEnds.getFromDatabase();
  EXPECT_EQ(byEnds.getID(), 1);
  EXPECT_EQ(byEnds.getEnforcement(), QM_DEP_MANDATORY);
  EXPECT_EQ(loading<QMRepoException>(QMDependency(repo, 1, kRole, kFile)), "getFromDatabase: No such name");
  EXPECT_EQ(loading<QMRepoException>(QMDependency(repo, 9)), "getFromDatabase: No such ID");
}

TEST_F(Records, DependenciesAreListedByExampleAndAMaskMatchesEverything) {
  // One destination without an enforcement is refused, and nothing is written: the listing below
  // has just the three links stored next.
  EXPECT_THAT(thrownBy([&] { kRole.setDependencies(repo, 1, QM_DOM_SERVER_ROLE, {kPackage}, {}); }),
              StartsWith("setDependencies: Lengths"));
  kRole.setDependencies(repo, 1, QM_DOM_SERVER_ROLE, {kPackage, kFile}, {QM_DEP_OPTIONAL, QM_DEP_DEFAULT});
  kPackage.setDependencies(repo, 2, QM_DOM_PACKAGE, {kFile}, {QM_DEP_MANDATORY});
  const auto listed = [](const QMDependency& example, auto listing) {
    std::vector<QMDependency> links;
    (example.*listing)(links);
    return each(links, &QMDependency::getID);
  };
  QMDependency ofRole(repo, 1, kRole, {});
  EXPECT_THAT(listed(QMDependency(repo), &QMDependency::getAllDependencies), ElementsAre(1, 2, 3));
  // Family -1 finds links of either family: 2 belongs to family 1 and 3 to family 2.
  EXPECT_THAT(listed({repo, -1, {}, kFile}, &QMDependency::getDependors), ElementsAre(2, 3));
  EXPECT_THAT(listed(ofRole.setEnforcement(QM_DEP_DEFAULT), &QMDependency::getDependencies), ElementsAre(2));
  // A combination of two enforcements does not filter at all: link 1 is optional, neither default
  // nor mandatory, and is listed all the same.
  ofRole.setEnforcement(QMDepEnforcement(QM_DEP_DEFAULT | QM_DEP_MANDATORY));
  EXPECT_THAT(listed(ofRole, &QMDependency::getDependencies), ElementsAre(1, 2));
  EXPECT_EQ(thrownBy([&] { listed(ofRole, &QMDependency::getDependors); }),
            "getDependors: Destination object not fully specified");
}

}  // namespace
