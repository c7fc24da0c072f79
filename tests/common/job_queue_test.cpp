#include "common/vocabulary/job_queue.h"

#include <gmock/gmock.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
#include "support/programs.h"

namespace {

JobQueueMessage job(std::string_view id) {
  JobQueueMessage message{JobPlatform::Linux, {BuildKind::Standard, 1}};
  id.copy(message.body.jobID.data(), id.size());
  return message;
}

std::vector<std::string> idsOf(const std::vector<JobQueueMessage>& messages) {
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const JobQueueMessage& message : messages) ids.push_back(jobIdField(message.body));
  return ids;
}

/// The queue of a key of the test's own, which is removed at the end.
class JobQueue : public testing::Test {
 protected:
  ~JobQueue() override { ::msgctl(::msgget(key, 0), IPC_RMID, nullptr); }

  TemporaryDirectory root_;
  ScopedVariable rootVariable_{"QMROOT", root_.path()};
  const key_t key = paths::jobQueueKey();
};

TEST_F(JobQueue, IsTakenWholeInItsOrderOnlyFromItsMakerAndMadeAgainOnlyWhereNoneIsThere) {
  EXPECT_EQ(job_queue::takeMadeBy(key, ::geteuid()), std::nullopt);
  const int queue = ::msgget(key, IPC_CREAT | IPC_EXCL | kJobQueueMode);
  ASSERT_GE(queue, 0);
  struct {
    JobQueueMessage message;
    char excess[8];
  } oversized{job("9"), {}};
  const JobQueueMessage first = job("7"), last = job("12");
  ASSERT_EQ(::msgsnd(queue, &first, sizeof first.body, 0), 0);
  ASSERT_EQ(::msgsnd(queue, &oversized, sizeof oversized - sizeof(long), 0), 0);
  ASSERT_EQ(::msgsnd(queue, &last, sizeof last.body, 0), 0);

  EXPECT_EQ(job_queue::takeMadeBy(key, ::geteuid() + 1), std::nullopt);
  const auto taken = job_queue::takeMadeBy(key, ::geteuid());
  ASSERT_TRUE(taken);
  EXPECT_THAT(idsOf(*taken), testing::ElementsAre("7", "12"));
  EXPECT_EQ(::msgget(key, 0), -1);

  job_queue::makeWith(key, *taken);
  EXPECT_EQ(idsOf(job_queue::takeMadeBy(key, ::geteuid()).value()), idsOf(*taken));
  ASSERT_GE(::msgget(key, IPC_CREAT | kJobQueueMode), 0);
  EXPECT_THROW(job_queue::makeWith(key, *taken), std::system_error);
}

}  // namespace
