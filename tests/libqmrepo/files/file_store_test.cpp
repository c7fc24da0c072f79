/*
 * Stores entries in the repository and checks how they come back from it: as fragments, as entries
 * on disk, in listings and as the version that a program is given. Most tests call store, which
 * writes a dentry and then its contents, and pass the id on to write, which creates the entry in
 * the test's folder. The return code tells whether that worked, and description receives the text
 * about the kind of entry.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/text.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/files/find_version.h"
#include "libqmrepo/files/write_to_disk.h"
#include "support/programs.h"
#include "support/repository.h"

namespace {

constexpr std::size_t kChunk = 524288;

// The period of 251 does not divide the fragment size: 524288 % 251 is 200, so a second fragment
// begins with 200 and not with 0. Fragments that were swapped or repeated would therefore change
// the bytes.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

class FileStore : public RepositoryTest {
 protected:
  FileStore() {
    sql("INSERT INTO families(id) VALUES(1); INSERT INTO distributions(id) VALUES(1);"
        "INSERT INTO packages(id, arch, buildtime) VALUES(1, 'x86_64', 1000)");
  }

  // A link's target is given twice, as symlinkName and as the contents. Each entry gets 7 as its
  // parent, whatever its path, and the directory listing below relies on that number.
  int store(const std::string& path, mode_t mode, const std::string& bytes = "", int package = 1, dev_t device = 0) {
    const QMFileInfo info{.parentID = 7,
                          .pathname = path,
                          .familyID = 1,
                          .distributionID = 1,
                          .packageID = package,
                          .userID = static_cast<int>(getuid()),
                          .groupID = static_cast<int>(getgid()),
                          .symlinkName = S_ISLNK(mode) ? bytes : ""};
    QMBFile file{.mode = mode, .rdev = device};
    file.insertStringContent(bytes);
    const int id = newOrUpdateDentry(repo, info, file, errmsg);
    EXPECT_EQ(setFileContents(repo, id, file, S_ISLNK(mode), "me", errmsg), 0) << errmsg;
    return id;
  }

  int write(int id, const std::string& name) {
    return getFileTypeGivenDentryAndWriteFileToDisk(repo, id, folder / name, O_WRONLY | O_CREAT | O_EXCL, 0, 0, 0,
                                                    description);
  }

  // Uses lstat so that a link is described itself and not its target. If the entry does not exist,
  // the zeroed status is returned.
  struct stat statusOf(const std::string& name) {
    struct stat status {};
    lstat((folder / name).c_str(), &status);
    return status;
  }

  std::string fragments(int id) { return sql(text::cat("SELECT FragNo, FragLen FROM inodes WHERE FileId = ", id)); }

  std::string description;
};

TEST_F(FileStore, FilesAroundTheFragmentSizeComeBackWithTheirBytesAndModes) {
  const std::pair<std::size_t, const char*> cases[] = {{0, "1|0"}, {kChunk, "1|524288"}, {kChunk + 1, "1|524288\n2|1"}};
  for (const auto& [size, expected] : cases) {
    const std::string name = text::cat("file", size);
    const int id = store("/" + name, S_IFREG | 04751, patterned(size));
    EXPECT_EQ(fragments(id), expected);
    ASSERT_EQ(write(id, name), 0);
    EXPECT_TRUE(readFile(folder / name) == patterned(size)) << size;
    // Linux can clear the set-user-ID bit of 04751 when a file is written or changes its owner, so
    // the whole mode is compared once the file is finished.
    EXPECT_EQ(statusOf(name).st_mode, S_IFREG | 04751);
    EXPECT_EQ(description, size == 0 ? "regularfile empty" : "regularfile ascii");
  }
}

TEST_F(FileStore, RewritingRenumbersAndEmptiesSurplusFragments) {
  const int id = store("/big", S_IFREG | 0644, patterned(2 * kChunk + 5));
  // Three fragments are now numbered 2, 4 and 6. The update has to number them 1, 2 and 3 again,
  // fill the first two with 524288 + 75712 = 600000 bytes, and leave the third in place with
  // length 0.
  sql("UPDATE inodes SET FragNo = FragNo * 2");
  QMBFile shorter;
  shorter.insertStringContent(std::string(600000, 'x'));
  ASSERT_EQ(updateFileContents(repo, id, shorter, 0, "me", errmsg), 0);
  EXPECT_EQ(fragments(id), "1|524288\n2|75712\n3|0");

  std::vector<QMBFile> pieces;
  unsigned long offset = 1;
  ASSERT_EQ(getFileWithInfoOffsetLimitSize(repo, id, 3, offset, pieces, errmsg), 0);
  EXPECT_EQ(pieces.at(0).contents, "xxx");
  // The offset moves on by one, not by the three bytes that were read.
  EXPECT_EQ(offset, 2);
}

TEST_F(FileStore, MissingFragmentsAreNeverPassedOffAsContents) {
  const int id = store("/cut", S_IFREG | 0644, patterned(kChunk + 9));
  sql("DELETE FROM inodes WHERE FragNo = 2");
  std::vector<QMBFile> files;
  // Reading into memory succeeds with the bytes that are left, so a caller has to compare sizes
  // itself. Writing to disk refuses the same file.
  ASSERT_EQ(getFileWithInfo(repo, id, files, errmsg), 0);
  EXPECT_EQ(files.at(0).contentsize(), kChunk);
  EXPECT_EQ(write(id, "cut"), kNotWritten);
  EXPECT_EQ(write(id + 1, "none"), kNotWritten);

  sql("DELETE FROM inodes");
  EXPECT_EQ(getFileTypeGivenDentryAndWriteFileToDisk(repo, id, "", 0, /*suppress_file_output=*/1, 0, 0, description),
            kNotWritten);
}

TEST_F(FileStore, ALinkMayBeWrittenTwiceButNotOverSomethingElse) {
  const int link = store("/usr/lib/libx.so", S_IFLNK | 0777, "libx.so.1");
  EXPECT_EQ(write(link, "link"), 0);
  // The link that exists has the same target, so this counts as success. A different target at the
  // same place is refused below.
  EXPECT_EQ(write(link, "link"), 0);
  EXPECT_EQ(std::filesystem::read_symlink(folder / "link"), "libx.so.1");
  EXPECT_EQ(description, "symlink /usr/lib/libx.so.1");
  EXPECT_EQ(write(store("/other", S_IFLNK | 0777, "elsewhere"), "link"), kNotWritten);
}

TEST_F(FileStore, AnExistingEntryIsAcceptedOnlyIfItIsTheSame) {
  const int directory = store("/tmp", S_IFDIR | 03777);
  EXPECT_EQ(write(directory, "tmp"), 0);
  EXPECT_EQ(statusOf("tmp").st_mode, S_IFDIR | 03777);
  EXPECT_EQ(write(directory, "tmp"), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(write(store("/tmp", S_IFDIR | 0755), "tmp"), kInTheWay);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            text::cat("Couldn't replace existing directory entry (mode 3777) with directory (mode 0755) \"",
                      (folder / "tmp").string(), "\": File exists (17), Op mkdir()\n"));
  EXPECT_EQ(write(store("/tmp", S_IFIFO | 0600), "tmp"), kInTheWay);
}

TEST_F(FileStore, ADeviceKeepsItsNumberOrIsReportedAsNotCreated) {
  // Making a device node needs a privilege that the test may lack, so a probe decides which result
  // to expect. Without it the device number reads as 0.
  const bool mayMakeDevices = mknod((folder / "probe").c_str(), S_IFCHR, makedev(1, 3)) == 0;
  EXPECT_EQ(write(store("/dev/null", S_IFCHR | 0666, "", 1, makedev(1, 3)), "null"),
            mayMakeDevices ? kWritten : kNotCreated);
  EXPECT_EQ(statusOf("null").st_rdev, mayMakeDevices ? makedev(1, 3) : 0);
}

TEST_F(FileStore, ListingsSelectByPathPatternAndDirectory) {
  for (const char* path : {"/lib/b.so", "/lib/a.so", "/lib/%", "/DizedaredSource"}) store(path, S_IFREG);
  // No row in packages has the id 99, so this entry must be absent from the listings although its
  // path and parent match.
  store("/lib/orphan.so", S_IFREG, "", 99);
  std::vector<QMFileInfo> files;
  const auto paths = [&] {
    std::string joined;
    for (const auto& file : std::exchange(files, {})) joined += file.pathname + " ";
    return joined;
  };
  findFilesByName(repo, "/lib/%.so", -1, files, errmsg);
  EXPECT_EQ(paths(), "/lib/b.so /lib/a.so ");
  // Here the percent sign is an ordinary character. As a pattern it would match a.so and b.so as
  // well.
  findFilesByExactName(repo, "/lib/%", 1, files, errmsg);
  EXPECT_EQ(paths(), "/lib/% ");
  getFilesForDirectory(repo, 1, 7, 0, files, errmsg);
  EXPECT_EQ(paths(), "/lib/% /lib/a.so /lib/b.so ");
}

TEST_F(FileStore, ChangingARangeKeepsEachEntrysKindAndTheOwnerNotNamed) {
  store("/a", S_IFDIR | 0755);
  store("/a/b", S_IFREG | 0644);
  // The brace sorts after the slash in ASCII, so the range from /a to /a{ takes in /a and /a/b.
  // Only the permission bits change: 40755 becomes 40700.
  ASSERT_EQ(setFileMode(repo, 0700, "/a", "/a{", 1, 1, errmsg), 0);
  ASSERT_EQ(setFileOwner(repo, 5, 6, "/a", "/a{", 1, 1, errmsg), 0);
  // A range with equal ends covers the one entry, and -1 leaves its user at 5.
  ASSERT_EQ(setFileOwner(repo, -1, 8, "/a", "/a", 1, 1, errmsg), 0);
  EXPECT_EQ(sql("SELECT printf('%o', mode), uid, gid FROM dentries WHERE family = 1 ORDER BY pathname"),
            "40700|5|8\n100700|5|6");
}

TEST_F(FileStore, ANamedDentryLiesBelowTheSystemsDirectory) {
  const int id = writeNewQMNamedDentry(repo, 1, 2, S_IFREG | 0600, 12, 3, 0, "abc");
  EXPECT_EQ(sql(text::cat("SELECT d.pathname, p.pathname, Data FROM dentries d JOIN dentries p ON p.FileId = d.DirId "
                          "JOIN inodes i ON i.FileId = d.FileId WHERE d.FileId = ",
                          id)),
            "/@Dizedared@/12:3:0|/@Dizedared@|abc");
}

TEST_F(FileStore, FindVersionWeighsPackageThenArchitectureThenBuildTime) {
  sql("INSERT INTO packages(id, arch, buildtime) VALUES(2, 'x86_64', 500), (3, 'x86_64', 900), (4, 'x86_64', 1100),"
      "(5, 'i686', 1000)");
  const int program = store("/bin/x", S_IFREG);
  std::map<int, int> packageOf;
  for (const int package : {2, 3, 4, 5}) packageOf[store("/lib/x", S_IFREG, "", package)] = package;
  std::string path;
  const auto chosen = [&](const char* algorithm, const char* arch) {
    const ScopedVariable variable("QMFNDVRSN", algorithm);
    return packageOf[findVersion(repo, program, "/lib/x", arch, 1, path, errmsg)];
  };
  EXPECT_EQ(chosen("NEWEST", "x86_64"), 4);
  EXPECT_EQ(chosen("oldest", "x86_64"), 2);
  // Package 3, built at 900, is the latest x86_64 one that is older than the program's own
  // package, built at 1000.
  EXPECT_EQ(chosen("dizedared1", "x86_64"), 3);
  EXPECT_EQ(chosen("", "i686"), 5);
  packageOf[store("/lib/x", S_IFREG)] = 1;
  // Once the program's own package holds the path it wins, even over the package of the requested
  // architecture.
  EXPECT_EQ(chosen("", "i686"), 1);
  EXPECT_EQ(findVersion(repo, program, "/lib/none", "", 1, path, errmsg), -1);
}

}  // namespace
