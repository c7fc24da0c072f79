/*
 * Moves or copies a stored file to another package and checks the dentry rows, the audit row and
 * the messages that result. The fixture builds a target package and one file in the package base,
 * and the tests run moveOrCopyFileToPackage on them, which leaves its error text in errmsg. A move
 * changes the package of the existing row, while a copy adds a row with a new id.
 */
#include "catalogue_test.h"
#include "libqmrepo/catalogue/package_transfer.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/libqmrepo.h"

namespace {

struct FileTransfer : Catalogue {
  int transfer(QMPackage::MoveOrCopy mode) { return moveOrCopyFileToPackage(repo, target, file, mode, errmsg); }
  std::string audit() const { return sql("SELECT type, desc, object, oldval, newval FROM actions"); }

  // Four bytes more than one chunk, so a copy that stopped after the first chunk would not read
  // back equal. Members are initialised in the order of their declaration, so contents must stand
  // before file, and file before id.
  std::string contents = std::string(getInodeChunksize(), 'a') + "tail";
  int target = family.package("target");
  int file = family.file(base, "/tool", contents, 0751);
  std::string id = std::to_string(file);
};

TEST_F(FileTransfer, AMoveKeepsTheFilesId) {
  EXPECT_EQ(transfer(QMPackage::DOMOVE), file);
  EXPECT_EQ(sql("SELECT FileId, package, printf('%o', Mode) FROM dentries WHERE pathname = '/tool'"), id + "|2|100751");
  EXPECT_EQ(audit(), "repo.dentries|moveToPkg|" + id + "|pkgid=1|pkgid=2");
}

TEST_F(FileTransfer, ACopyReadsBackEqualWithItsAttributes) {
  sql("INSERT INTO dentry_attributes(object_id, attr_name, attr_value, folder) VALUES(" + id + ", 'colour', 'red', 1)");
  const int copy = transfer(QMPackage::DOCOPY);
  std::vector<QMBFile> read;
  ASSERT_EQ(getFileWithInfo(repo, copy, read, errmsg), 0);
  EXPECT_TRUE(read.at(0).contents == contents);
  EXPECT_EQ(
      sql("SELECT package, attr_value FROM dentries JOIN dentry_attributes ON object_id = FileId ORDER BY FileId"),
      "1|red\n2|red");
  EXPECT_EQ(audit(), "repo.dentries|copyToPkg|" + id + "|pkgid=1|pkgid=2");
}

TEST_F(FileTransfer, ACopyWithoutItsContentsIsUndoneButOneWithoutItsAuditStands) {
  // Only the audit entry fails here, which is logged but leaves errmsg empty and the copy in
  // place.
  sql("DROP TABLE actions");
  EXPECT_GT(transfer(QMPackage::DOCOPY), file);
  EXPECT_EQ(errmsg, "");
  EXPECT_THAT(logged(), HasSubstr("Unable to log action package update  by dentry copy file  id  " + id));

  // Without inodes the contents cannot be copied, so the new dentry is taken back: the two rows
  // left are the original and the first copy.
  sql("DROP TABLE inodes");
  EXPECT_EQ(transfer(QMPackage::DOCOPY), -1);
  EXPECT_THAT(errmsg, StartsWith("Unable to copy file id " + id + "to new file with new packageid. Error: "));
  EXPECT_EQ(sql("SELECT count(*) FROM dentries WHERE pathname = '/tool'"), "2");
}

TEST_F(FileTransfer, RefusalsAreReportedAndLogged) {
  const struct {
    int package;
    int file;
    std::string message;
  } cases[] = {
      {target, 0, "Invalid new package id!  Cannot  move or copy file to the specified package."},
      {target, 99, "No file with id 99 seems to exist"},
      {base, file,
       "Attempting to move a file to the package it is already in (file " + id + "  packageid 1) is an error."},
      {99, file, "No package with id 99 seems to exist "},
      {family.package("far", {.distributionID = 8, .familyID = 9}), file,
       "Moving a file to a different distribution  is not allowed ( file " + id +
           " current distribution 1 new distribution 8) "},
      {family.package("near", {.familyID = 9}), file,
       "Moving a file to a different family  is not allowed ( file " + id + " current family 1 new family 9) "},
  };
  for (const auto& refused : cases) {
    EXPECT_EQ(moveOrCopyFileToPackage(repo, refused.package, refused.file, QMPackage::DOCOPY, errmsg), -1);
    EXPECT_EQ(errmsg, refused.message);
    EXPECT_THAT(logged(), HasSubstr(refused.message));
  }
  EXPECT_EQ(audit(), "");
}

}  // namespace
