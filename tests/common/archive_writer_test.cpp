/*
 * Writes a compressed archive holding a file, a link, a device and an entry whose content ran
 * short, then has gzip and cpio read it back.
 */
#include "common/archive_writer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/sysmacros.h>

#include "common/process.h"

TEST(ArchiveWriter, CpioReadsEveryKindOfEntryEvenAfterAFileThatShrank) {
  const TemporaryDirectory folder;
  const std::string body(200000, 'x');
  writeFile(folder / "body", body);
  // Opens the body anew for each entry, so that the second is read from its start.
  const auto opened = [&] { return FileDescriptor::open(folder / "body", O_RDONLY); };

  ArchiveWriter writer(folder / "a.cgz");
  try {
    // Announces one byte more than the 200000 there are.
    writer.add({.name = "shrunk", .mode = S_IFREG | 0600, .size = 200001}, opened());
    ADD_FAILURE() << "the short read went unnoticed";
  } catch (const ArchiveError& error) {
    EXPECT_EQ(error.step, ArchiveError::Step::Read);
  }
  writer.add({.name = "/file", .mode = S_IFREG | 0640, .inode = 1, .size = 200000}, opened());
  writer.add({.name = "./link", .mode = S_IFLNK | 0776, .linkTarget = "/repofs/x"});
  writer.add({.name = "null", .mode = S_IFCHR | 0666, .device = makedev(1, 3)});
  writer.close();

  const std::string archive = capture({{"gzip", "-dc"}}, readFile(folder / "a.cgz")).output;
  // The failed entry keeps its announced size in the listing, and the entries after it must still
  // be found.
  EXPECT_THAT(capture({{"cpio", "-tv"}}, archive).output,
              testing::MatchesRegex("-rw-------.* 200001 .*shrunk\n-rw-r-----.* /file\n"
                                    "lrwxrwxrw-.*link -> /repofs/x\ncrw-rw-rw-.* 1, +3 .*null\n"));
  EXPECT_EQ(capture({{"cpio", "-i", "--to-stdout", "/file"}}, archive).output, body);
}
