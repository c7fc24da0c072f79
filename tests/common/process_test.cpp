#include "common/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include "common/files.h"
#include "common/text.h"

TEST(Process, CapturesBothStreamsAndTheStatus) {
  const std::string input(1 << 20, 'x');
  const auto result = capture(
      {.arguments = {"sh", "-c", "cat; echo \"$1$WORD\" >&2; exit 3", "sh", "$(a b)"}, .environment = {{"WORD", "!"}}},
      input);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, input);
  EXPECT_EQ(result.errors, "$(a b)!\n");
}

TEST(Process, TellsASignalAndAMissingProgramFromSuccess) {
  EXPECT_EQ(run({.arguments = {"sh", "-c", "kill -9 $$"}}), 137);
  EXPECT_THROW(run({.arguments = {"/no/such/program"}}), std::system_error);
}

TEST(Process, ChildrenInheritNoDescriptorButTheirStandardStreams) {
  const FileDescriptor open(::open("/dev/null", O_RDONLY));
  EXPECT_NE(run({.arguments = {"test", "-e", text::cat("/proc/self/fd/", open.get())}}), 0);
  EXPECT_EQ(capture({.arguments = {"sh", "-c", "ls /proc/$$/fd"}}).output, "0\n1\n2\n");
}
