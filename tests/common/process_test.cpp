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

/// Whether the process has ended, although its parent may not have reaped it yet.
bool hasEnded(pid_t process) {
  std::string stat;
  try {
    stat = readFile(text::cat("/proc/", process, "/stat"));
  } catch (const std::system_error&) {
    return true;
  }
  return stat.substr(stat.rfind(')') + 2, 1) == "Z";
}

TEST(Process, EndsTheMarkedProcessesWhoeverTheirParentIs) {
  const std::string mark = text::cat("QMTEST_MARK=", ::getpid());
  const auto marked = [&](std::string value) { return std::map<std::string, std::string>{{"QMTEST_MARK", value}}; };
  ChildProcess child({.arguments = {"sleep", "60"}, .environment = marked(text::cat(::getpid()))});
  const pid_t orphan = std::stoi(
      capture({.arguments = {"sh", "-c", "sleep 60 & echo $!"}, .environment = marked(text::cat(::getpid()))}).output);
  ChildProcess longerMark({.arguments = {"sleep", "60"}, .environment = marked(text::cat(::getpid(), '0'))});
  ChildProcess otherName({.arguments = {"sleep", "60"}, .environment = {{"QMTEST_OTHER", text::cat(::getpid())}}});

  EXPECT_THAT(endMarked(mark, std::chrono::seconds(5)), testing::IsEmpty());
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_TRUE(hasEnded(orphan));
  EXPECT_TRUE(longerMark.running());
  EXPECT_TRUE(otherName.running());
}
