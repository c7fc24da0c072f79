#include "common/vocabulary/job_queue.h"

#include <gmock/gmock.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/installation_user.h"
#include "common/paths.h"
#include "support/job_queue.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

JobQueueMessage job(std::string_view id) {
  JobQueueMessage message{JobPlatform::Linux, {BuildKind::Standard, 1}};
  id.copy(message.body.jobID.data(), id.size());
  return message;
}

/// The queue of a key of the test's own, which is removed at the end.
class JobQueue : public testing::Test {
 protected:
  JobQueue() { std::filesystem::create_directories(kept.parent_path()); }
  ~JobQueue() override { ::msgctl(::msgget(key, 0), IPC_RMID, nullptr); }

  /// Takes every message off the queue, and gives the jobs' ids.
  std::vector<std::string> taken() const {
    std::vector<std::string> ids;
    JobQueueMessage message{};
    while (::msgrcv(::msgget(key, 0), &message, sizeof message.body, 0, IPC_NOWAIT) >= 0) {
      ids.push_back(jobIdField(message.body));
    }
    return ids;
  }

  void send(int queue, std::string_view id) const {
    const JobQueueMessage message = job(id);
    ASSERT_EQ(::msgsnd(queue, &message, sizeof message.body, 0), 0);
  }

  TemporaryDirectory root_;
  ScopedVariable rootVariable_{"QMROOT", root_.path()};
  const key_t key = paths::jobQueueKey();
  const std::filesystem::path kept = paths::installed(job_queue::kMovingJobs);
  std::vector<std::string> said;
  const job_queue::Say say = [this](const std::string& line) { said.push_back(line); };
};

TEST_F(JobQueue, IsTheInstallationsOnlyWhereItsUserMadeItAndOwnsIt) {
  EXPECT_EQ(job_queue::opened(key, "qmrepod"), std::nullopt);
  const int queue = job_queue::made(key, "qmjobd");
  EXPECT_EQ(job_queue::opened(key, "qmrepod"), queue);
  EXPECT_EQ(job_queue::made(key, "qmjobd"), queue);

  msqid_ds given{};
  ASSERT_EQ(::msgctl(queue, IPC_STAT, &given), 0);
  given.msg_perm.uid = ::geteuid() + 1;
  ASSERT_EQ(::msgctl(queue, IPC_SET, &given), 0);
  try {
    job_queue::opened(key, "qmrepod");
    ADD_FAILURE() << "another's queue was taken";
  } catch (const job_queue::ForeignQueue& foreign) {
    EXPECT_THAT(foreign.what(), HasSubstr(text::cat("(id ", queue, ") was made by ")));
    EXPECT_THAT(foreign.what(),
                HasSubstr(text::cat(" and is ", installation::named(::geteuid() + 1, 0).said(), "'s, not ")));
    EXPECT_THAT(foreign.what(), HasSubstr(text::cat("who runs qmrepod, ")));
    EXPECT_THAT(foreign.what(), HasSubstr(text::cat("Remove it with `ipcrm -q ", queue, "`")));
  }
  EXPECT_THROW(job_queue::made(key, "qmjobd"), job_queue::ForeignQueue);
  EXPECT_EQ(job_queue::endMove(key, kept, "qmjobd", say), std::nullopt) << "nothing moves";
}

/// What the user of the id is told where it opens the installation's queue as qmrepod; nothing if it is not refused.
std::string refusalTo(uid_t user) {
  std::array<int, 2> ends{};
  if (::pipe(ends.data()) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(1);
    try {
      job_queue::opened(paths::jobQueueKey(), "qmrepod");
    } catch (const job_queue::ForeignQueue& foreign) {
      const std::string said = foreign.what();
      ::_exit(::write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::_exit(1);
  }
  ::close(ends[1]);
  std::string told = FileDescriptor(ends[0]).readToEnd();
  ::waitpid(child, nullptr, 0);
  return told;
}

// Another's queue is named by who made it and who owns it. Nobody is told to remove one of root's that holds jobs,
// which would take them along: the queue that root gave the user for a move is taken up, and one that root's release
// left is moved by root's install.
TEST_F(JobQueue, WhatAnothersQueueIsToTheUserNamesItsMakerAndOwnerAndNeverLosesTheJobsOfRoots) {
  if (!requireRoot("making queues as other users")) return;
  const uid_t user = strangerId();
  const uid_t third = user + 1;
  const std::string named = installation::named(user, 0).said();
  std::array<char, 16> hex{};
  std::snprintf(hex.data(), hex.size(), "0x%08x", static_cast<unsigned>(key));
  const std::string which = text::cat("The job queue of this installation's key ", hex.data(), " (id ");
  const std::string removal =
      ", who runs qmrepod, and whoever made it may read or take the jobs sent there. Remove "
      "it with `ipcrm -q ";
  struct Case {
    std::string_view name;
    /// The queue's id.
    std::function<int()> make;
    /// What follows its id.
    std::string told;
  };
  const std::vector<Case> cases = {
      {"given by root for a move",
       [&] {
         send(job_queue::made(key, "qmjobd"), "7");
         job_queue::giveToUser(key, user, user);
         return ::msgget(key, 0);
       },
       text::cat(") is one that root made and gave to ", named,
                 " for a move that was cut short, and holds its jobs: start qmjobd, which takes them up")},
      {"left by root with its jobs",
       [&] {
         const int queue = job_queue::made(key, "qmjobd");
         send(queue, "7");
         send(queue, "8");
         return queue;
       },
       text::cat(") is root's, not ", named, "'s, who runs qmrepod, and holds 2 jobs that root's release left there: ",
                 "run install again as root, which moves them to ", named)},
      {"left by root empty", [&] { return job_queue::made(key, "qmjobd"); },
       text::cat(") is root's, not ", named, "'s", removal)},
      {"made by a third user and given to the user",
       [&] {
         const int queue = jobQueueMadeBy(third, kJobQueueMode);
         msqid_ds given{};
         ::msgctl(queue, IPC_STAT, &given);
         given.msg_perm.uid = user;
         ::msgctl(queue, IPC_SET, &given);
         return queue;
       },
       text::cat(") was made by ", installation::named(third, 0).said(), ", not by ", named, ", and given to ", named,
                 removal)},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const int queue = one.make();
    ASSERT_GE(queue, 0);
    std::string told = text::cat(which, queue, one.told);
    if (one.told.ends_with(removal)) told += text::cat(queue, "`, as its owner or root, and start qmjobd again");
    EXPECT_EQ(refusalTo(user), told);
    ::msgctl(queue, IPC_RMID, nullptr);
  }
}

// A move cut short leaves its jobs in the file and some of them on the queue: those stay, the others follow them, each
// once, and a line that names no job is said.
TEST_F(JobQueue, AMoveThatWasCutShortPutsEachOfItsJobsOnTheQueueOnce) {
  EXPECT_EQ(job_queue::endMove(key, kept, "qmjobd", say), std::nullopt);
  EXPECT_EQ(::msgget(key, 0), -1) << "nothing is made where nothing moves";

  writeFile(kept, "# header\n1 2 1 7\n1 2 1 07\n9 2 1 8\n1 2 1 12\n1 2 1 13");
  const int queue = job_queue::made(key, "qmjobd");
  send(queue, "7");
  send(queue, "30");
  const std::optional<job_queue::Moved> moved = job_queue::endMove(key, kept, "qmjobd", say);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->queue, queue);
  EXPECT_EQ(moved->jobs.size(), 3U);
  EXPECT_THAT(taken(), ElementsAre("7", "30", "12"));
  EXPECT_FALSE(std::filesystem::exists(kept));
  ASSERT_EQ(said.size(), 3U);
  EXPECT_THAT(said[0], HasSubstr("Passed over line 3 of " + kept.native() + ", which names no job of the job queue"));
  EXPECT_THAT(said[1], HasSubstr("Passed over line 4 of "));
  EXPECT_THAT(said[2], HasSubstr("Passed over line 6 of " + kept.native() + ", which has no line end: 1 2 1 13"));
}

// A queue that has no room for them all takes what it can: the file keeps the others, and those on the queue, for the
// job daemon, which takes them up as it starts, and holds them before the file goes. What a write of the file that was
// cut short left beside it goes at the next move.
TEST_F(JobQueue, AMoveLeavesInItsFileTheJobsForWhichTheQueueHasNoRoom) {
  writeFile(kept, "1 2 1 7\n1 2 1 8\n1 2 1 9\n");
  const std::filesystem::path unfinished = kept.native() + ".Xy12z9";
  writeFile(unfinished, "1 2 1 7\n");
  const int queue = job_queue::made(key, "qmjobd");
  msqid_ds room{};
  ASSERT_EQ(::msgctl(queue, IPC_STAT, &room), 0);
  room.msg_qbytes = 3 * sizeof(JobQueueMessage::Body);
  ASSERT_EQ(::msgctl(queue, IPC_SET, &room), 0);
  send(queue, "30");
  send(queue, "7");

  const std::optional<job_queue::Moved> moved = job_queue::endMove(key, kept, "movejobqueue", say);
  ASSERT_TRUE(moved);
  const auto ids = [](const std::vector<JobQueueMessage>& messages) {
    std::vector<std::string> jobs(messages.size());
    std::ranges::transform(messages, jobs.begin(),
                           [](const JobQueueMessage& message) { return jobIdField(message.body); });
    return jobs;
  };
  EXPECT_THAT(ids(moved->jobs), ElementsAre("7", "8", "9", "30"));
  EXPECT_THAT(ids(moved->left), ElementsAre("9"));
  EXPECT_FALSE(std::filesystem::exists(unfinished));
  const std::optional<std::vector<JobQueueMessage>> takenUp = job_queue::takeUpMove(key, kept, "qmjobd", say);
  ASSERT_TRUE(takenUp);
  EXPECT_THAT(ids(*takenUp), ElementsAre("7", "8", "9"));
  EXPECT_TRUE(std::filesystem::exists(kept)) << "the file goes only once the daemon keeps its jobs";
  job_queue::endTakenUpMove(kept);
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_THAT(taken(), ElementsAre("30", "7", "8"));
  EXPECT_EQ(job_queue::takeUpMove(key, kept, "qmjobd", say), std::nullopt);
  EXPECT_THAT(said, testing::IsEmpty());
}

// Anybody who may write in var/ may put there what holds up a read or is no list: the start that reads it fails at
// once, naming what stands there, and the queue's jobs stay where they are.
TEST_F(JobQueue, WhatStandsInThePlaceOfTheKeptJobsIsNamedAndNotWaitedOn) {
  const int queue = job_queue::made(key, "qmjobd");
  send(queue, "7");
  writeFile(root_.path() / "jobs", "1 2 1 8\n");
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0); }},
      {"a link", [&] { std::filesystem::create_symlink(root_.path() / "jobs", kept); }},
      {"a folder", [&] { std::filesystem::create_directory(kept); }},
      {"a socket",
       [&] {
         sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
         ASSERT_LT(kept.native().size(), sizeof address.sun_path);
         kept.native().copy(address.sun_path, sizeof address.sun_path - 1);
         const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
         ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
       }},
  };
  for (const auto& [kind, make] : cases) {
    SCOPED_TRACE(kind);
    make();
    // A read that waits on the FIFO's writer ends the test here.
    ::alarm(30);
    try {
      job_queue::endMove(key, kept, "qmjobd", say);
      ADD_FAILURE() << "read as a list of jobs";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.what(), text::cat("cannot read ", kept.native(), ", which is ", kind, ", not a file; remove it"));
    }
    ::alarm(0);
    std::filesystem::remove(kept);
  }
  EXPECT_THAT(taken(), ElementsAre("7"));
}

}  // namespace
