#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <regex>
#include <tuple>

#include "common/vocabulary/job_queue.h"
#include "libqmrepo/jobs/progress.h"
#include "libqmrepo/sqlite/lock_wait.h"
#include "service/jobs/fixture.h"
#include "support/job_queue.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr int kGroup = 5;

class NewJobs : public JobServiceTest {
 protected:
  NewJobs() {
    sql("INSERT INTO build_groups(id, name, other_perm) VALUES(5, 'farm', 4)");
    sql("INSERT INTO buildgroup_machines(buildgroup_id, machine_id) VALUES(5, 11), (5, 12), (5, 13)");
  }

  /// Empties the queue, and gives each message as "platform kind flag id". It goes by the bytes, as a peer would.
  std::string received() const {
    struct {
      long type;
      std::int32_t numbers[2];
      char rest[64];
    } raw{};
    std::vector<std::string> messages;
    for (ssize_t size; (size = ::msgrcv(queue, &raw, sizeof raw - sizeof raw.type, 0, IPC_NOWAIT)) >= 0;) {
      EXPECT_EQ(size, 32);
      messages.push_back(text::cat(raw.type, ' ', raw.numbers[0], ' ', raw.numbers[1], ' ', raw.rest));
    }
    return text::join(messages, ", ");
  }

  /// As 512 builds leave a queue of the kernel's default size while qmjobd is stopped.
  void fillQueue() {
    const JobQueueMessage earlier{JobPlatform::Linux, {BuildKind::Standard, 1}};
    while (::msgsnd(queue, &earlier, sizeof earlier.body, IPC_NOWAIT) == 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    // A daemon that waited for room for good would hold the test as well; one that waits once for each machine of a
    // group of three would answer in time.
    service.soap->recv_timeout = 4 * kServicePatience / 1s;
  }

  /// Takes the oldest message off the queue, as qmjobd would.
  void takeOne() const {
    JobQueueMessage taken;
    ASSERT_GE(::msgrcv(queue, &taken, sizeof taken.body, 0, IPC_NOWAIT), 0);
  }

  /// What the jobs' builds have recorded, as "job desc reason", which is what print jobstatus reads.
  std::string recorded() const {
    return sql("SELECT object || ' ' || desc || ' ' || newval FROM actions WHERE type = 'job.build' ORDER BY id");
  }

  std::string build(const char* identity, int recipe = kWeb, int machine = 11) {
    return answer(service.newJob(identity, recipe, machine, 5, created));
  }
  std::string buildGroup() { return answer(service.newJobsForBuildGroup(ann, kWeb, kGroup, 1, batch)); }

  /// The installation removes it.
  const int queue = ::msgget(paths::jobQueueKey(), IPC_CREAT | 0660);
  qmt__newJobResponse created;
  qmt__ArrayOfJobInfoResponse batch;
};

TEST_F(NewJobs, AJobIsStoredWithItsSettingsAndQueued) {
  sql("INSERT INTO settings2(key, targetname, targetcontents, type, actiontypeid, rankid, rankvalue, recipeid, jobid,"
      " parent, scopefamily, scopedistribution, scopemachine, scopevirtualrack, folder, other_perm)"
      " SELECT key_name, 'dns', 'x', 'Boot Argument', 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, 1, 4 FROM setting_keys LIMIT "
      "1");
  // Its key has been removed since, so it cannot be copied, but that stops no job.
  sql("INSERT INTO settings2(key, targetname, targetcontents, type, actiontypeid, rankid, rankvalue, recipeid, jobid,"
      " parent, scopefamily, scopedistribution, scopemachine, scopevirtualrack, folder, other_perm)"
      " VALUES('gone.key', 'ssl', 'x', 'Set Variable', 1, 1, 1, -1, -1, -1, -1, -1, -1, 1, 1, 4)");
  ASSERT_EQ(build(ann), kOk);
  EXPECT_THAT(daemonLog(),
              HasSubstr(text::cat("newJob: Setting (id = 2) of key 'gone.key' for 'ssl' passed over for job"
                                  " (id = ",
                                  created.id, "): Unable to match setting key gone.key")));
  EXPECT_EQ(received(), text::cat("1 2 5 ", created.id));
  EXPECT_EQ(sql("SELECT machine, buildgroup_id, batch_number, user_name, group_name, user_perm, other_perm, folder,"
                " flags, lmb, started = lmd AND started > 0 FROM jobs"),
            "11|-1|-1|ann|ann|7|0|1|0|ann|1");
  EXPECT_EQ(sql(text::cat("SELECT targetname FROM settings2 WHERE jobid = ", created.id)), "dns");
}

TEST_F(NewJobs, TheMessageFollowsTheRecipesTypeAndPlatform) {
  const std::string noPlatform = "Server: Failed to get platform data for recipe 'web'.";
  const std::tuple<int, const char*, std::string> cases[] = {
      {1, "windows", "2 2 "},
      {2, "CENTOS5.4", "1 1 "},
      {5, "linux", "1 1 "},
      {3, "top", "3 3 "},
      {4, "CENTOS5.4", "4 1 "},
      {1, "top", noPlatform},
      {3, "unheard of", noPlatform},
      {99, "linux", "Server: Failed to create a serrver build from recipe (id = 1). | Recipe has invalid type."},
  };
  for (const auto& [type, os, expected] : cases) {
    sql(text::cat("UPDATE recipes SET type_id = ", type));
    sql(text::cat("UPDATE families SET os = '", os, "'"));
    const std::string outcome = build(ann);
    EXPECT_THAT(outcome == kOk ? received() : outcome, StartsWith(expected)) << type << ' ' << os;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM jobs"), "5");
}

TEST_F(NewJobs, ARefusalLeavesNothingBehind) {
  sql("UPDATE machines SET folder = 3 WHERE id = 12");
  sql("UPDATE machines SET other_perm = 0 WHERE id = 13");
  EXPECT_EQ(build("nobody", 0), "Client: Bad request parameter. | Invalid recipe ID (0). ");
  EXPECT_EQ(build(addUser("eve", {QMPrivilege::JobCreate})), kForbidden);
  EXPECT_EQ(build(bob), kForbidden);
  EXPECT_THAT(build(ann, kWeb, 99), StartsWith("Client: Unable to get machine data."));
  EXPECT_THAT(build(ann, kWeb, 12), StartsWith("Client: Unable to create a server build for machine (id = 12)."));
  EXPECT_EQ(build(ann, kWeb, 13), kForbidden);
  sql("UPDATE machines SET vrack = -1");
  EXPECT_THAT(build(ann), StartsWith("Server: Failed to create settings for job (id = 1). | Reason: "));
  sql("UPDATE recipes SET folder = 3");
  EXPECT_THAT(build(ann), StartsWith("Client: Unable to create a server build from recipe (id = 1)."));
  EXPECT_EQ(sql("SELECT count(*) FROM jobs"), "0");
  EXPECT_EQ(received(), "");
}

TEST_F(NewJobs, WithoutASoapActionFaultsNameTheBuildersStep) {
  const auto post = [&](int recipe) {
    return exchange(
        soapRequest(text::cat("<qmt:newJob><hmac>", ann, "</hmac><recipeID>", recipe, "</recipeID></qmt:newJob>")));
  };
  EXPECT_THAT(post(0), HasSubstr(">JobBuilder: Bad request parameter.<"));
  EXPECT_THAT(post(kWeb), HasSubstr(">build: Bad request parameter.<"));
  EXPECT_THAT(daemonLog(), HasSubstr("build: Bad request parameter. (reason: Invalid machine ID (0). )"));
}

TEST_F(NewJobs, WithoutAQueueTheJobStaysStored) {
  ::msgctl(queue, IPC_RMID, nullptr);
  EXPECT_EQ(build(ann),
            "Server: Unable to queue new job (id = 1). | System message error (contact your system adminstrator).");
  EXPECT_THAT(daemonLog(), HasSubstr("(reason: No such file or directory (2).)"));
  EXPECT_EQ(sql("SELECT id FROM jobs"), "1");
  EXPECT_EQ(recorded(), "1 error The service could not queue it: No such file or directory (2).");
}

/// The messages on the queue, without taking them.
std::size_t waitingOn(int queue) {
  msqid_ds state{};
  EXPECT_EQ(::msgctl(queue, IPC_STAT, &state), 0);
  return state.msg_qnum;
}

// Whoever made or owns the queue of the key could read the job or take it away: the job is refused before anything
// reaches that queue, and the fault names whose it is and how it goes; once it has gone, a job is queued again.
TEST_F(NewJobs, AnotherUsersQueueOfTheKeyGetsNoJobAndTheFaultSaysWhoseItIsAndHowItGoes) {
  const uid_t stranger = strangerId();
  const std::string hers = text::cat("user ", stranger, "'s");
  // The service has the installation's accounts, in which its user is qmadmin, and root is root everywhere.
  std::vector<std::pair<std::function<int()>, std::string>> queues = {
      {[&] {
         msqid_ds given{};
         EXPECT_EQ(::msgctl(queue, IPC_STAT, &given), 0);
         given.msg_perm.uid = stranger;
         EXPECT_EQ(::msgctl(queue, IPC_SET, &given), 0);
         return queue;
       },
       text::cat("was made by ", isRoot() ? "root" : "qmadmin", " and is ", hers)}};
  if (isRoot()) {
    for (const int mode : {0666, 0600})
      queues.emplace_back([&, mode] { return jobQueueMadeBy(stranger, mode); }, "is " + hers);
  }
  int job = 0;
  for (const auto& [make, whose] : queues) {
    const int foreign = make();
    ASSERT_GE(foreign, 0) << whose;
    ++job;
    const std::string outcome = build(ann);
    EXPECT_THAT(outcome, StartsWith(text::cat("Server: Unable to queue new job (id = ", job, "). | The job queue of",
                                              " this installation's key ")));
    EXPECT_THAT(outcome, HasSubstr(text::cat(" (id ", foreign, ") ", whose, ", not ")));
    EXPECT_THAT(outcome, HasSubstr(text::cat("Remove it with `ipcrm -q ", foreign, "`")));
    EXPECT_EQ(waitingOn(foreign), 0U) << whose;
    EXPECT_THAT(recorded(), HasSubstr(text::cat(job, " error The service could not queue it: The job queue of")));
    ASSERT_EQ(::msgctl(foreign, IPC_RMID, nullptr), 0);
  }

  const int ours = ::msgget(paths::jobQueueKey(), IPC_CREAT | 0660);
  ASSERT_EQ(build(ann), kOk);
  EXPECT_EQ(waitingOn(ours), 1U);
}

TEST_F(NewJobs, AQueueThatStaysFullRefusesTheBuildWithinTheServicesPatience) {
  fillQueue();

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(build(ann),
            "Server: Unable to queue New job (id = 1). | System message error (contact your system adminstrator).");
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, kServicePatience);
  EXPECT_LT(waited, kServicePatience + 5s);
  EXPECT_THAT(daemonLog(), HasSubstr("newJob: Unable to queue New job (id = 1). (reason: Resource temporarily "
                                     "unavailable (11).)"));
  EXPECT_EQ(sql("SELECT id, machine FROM jobs"), "1|11");
  ASSERT_EQ(answer(service.getJobsFromFolder(ann, kActive, batch)), kOk);
  EXPECT_EQ(batch.jobs.__size, 1);
  EXPECT_STREQ(batch.jobs.__ptr[0].status, "ERROR");
  EXPECT_EQ(recorded(), "1 error The service could not queue it: Resource temporarily unavailable (11).");
}

TEST_F(NewJobs, ABuildGroupWaitsForRoomOnlyOnce) {
  fillQueue();

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(buildGroup(),
            "Server: Failed to create server builds for machines in build group (id = 5). | Check log for details");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kServicePatience + 5s);
  for (const char* job : {"1", "2", "3"}) {
    EXPECT_THAT(daemonLog(), HasSubstr(text::cat("Unable to queue New job (id = ", job, ")."))) << job;
  }
  EXPECT_EQ(sql("SELECT count(*) FROM jobs"), "3");
}

TEST_F(NewJobs, TheWaitsOfAGroupForRoomEndTogetherAndItsUnqueuedJobsSayWhyForGood) {
  sql("INSERT INTO machines(id, name, vrack, folder, other_perm) VALUES(14, 'd', 1, 1, 4)");
  sql("INSERT INTO buildgroup_machines(buildgroup_id, machine_id) VALUES(5, 14)");
  fillQueue();
  takeOne();
  // Room comes only just before each wait would run out by itself: so every job of the group would wait almost all
  // of the service's patience.
  std::promise<void> answered;
  auto drip = std::async(std::launch::async, [&, done = answered.get_future()] {
    while (done.wait_for(kServicePatience - 1s) == std::future_status::timeout) takeOne();
  });

  const auto asked = std::chrono::steady_clock::now();
  const std::string outcome = buildGroup();
  const auto waited = std::chrono::steady_clock::now() - asked;
  answered.set_value();
  drip.get();
  ASSERT_EQ(outcome, kOk);
  EXPECT_LT(waited, kServicePatience + 5s);
  EXPECT_EQ(itemsOf(batch.jobs, &t__JobInfo::jobID), (std::vector{1, 2}));

  const std::string why = " error The service could not queue it: Resource temporarily unavailable (11).";
  EXPECT_EQ(recorded(), text::cat(3, why, "\n", 4, why));
  // Only the queued jobs are left for a job daemon to build, or to find dead.
  EXPECT_EQ(jobsNotEnded(repo), (std::vector{1, 2}));
}

TEST_F(NewJobs, ASignalDoesNotEndTheWaitForRoom) {
  fillQueue();
  auto built = std::async(std::launch::async, [&] { return build(ann); });
  // Each line of the log begins with the daemon's process id.
  const pid_t daemon = std::stoi(daemonLog());
  // Between its tries the daemon sleeps in a poll of no descriptors.
  std::optional<pid_t> waiting;
  ASSERT_TRUE(eventually([&] {
    for (const WaitingThread& thread : threadsWaitingIn(daemon, SYS_poll)) {
      if (thread.arguments[1] == 0) waiting = thread.thread;
    }
    return waiting.has_value();
  }));
  // A signal comes as that thread enters its next sleep; room comes only once it has taken the signal and sleeps again.
  const auto said = paths::installed("room-wait.trace");
  {
    const InjectedFaults signalled({"-e", "trace=poll", "-e", "inject=poll:signal=SIGCHLD:when=1"}, *waiting, said);
    ASSERT_TRUE(eventually([&] {
      const std::string traced = readFile(said);
      const auto cut = traced.find("(Interrupted by signal)");
      return (cut != std::string::npos && traced.find("= 0 (Timeout)", cut) != std::string::npos) ||
             built.wait_for(0s) == std::future_status::ready;
    }));
  }
  takeOne();
  EXPECT_EQ(built.get(), kOk);
}

TEST_F(NewJobs, ABuildGroupThatOutrunsTheJobDaemonWaitsForRoom) {
  // With room for 16 messages, the queue is outrun by a group of 40 as one of the kernel's default size is by a group
  // of 600, and a busy machine still starts all of its builds within the wait.
  constexpr int kRoom = 16;
  constexpr int kMachines = 40;
  msqid_ds shape{};
  ASSERT_EQ(::msgctl(queue, IPC_STAT, &shape), 0);
  shape.msg_qbytes = kRoom * sizeof(JobQueueMessage::Body);
  ASSERT_EQ(::msgctl(queue, IPC_SET, &shape), 0);
  sql(text::cat("WITH RECURSIVE n(i) AS (SELECT 101 UNION ALL SELECT i + 1 FROM n WHERE i < ", 100 + kMachines,
                ") INSERT INTO machines(id, name, vrack, folder, other_perm) SELECT i, 'm' || i, 1, 1, 4 FROM n"));
  sql("DELETE FROM buildgroup_machines");
  sql("INSERT INTO buildgroup_machines(buildgroup_id, machine_id) SELECT 5, id FROM machines WHERE id > 100");
  // Each build ends at once, having done nothing.
  std::filesystem::remove(paths::installed("sbin/build-job"));
  writeFile(paths::installed("sbin/build-job"), "#!/bin/sh\n", 0755);

  // qmjobd comes only once the queue is full, as if the burst had outrun it.
  auto built = std::async(std::launch::async, [&] { return buildGroup(); });
  ASSERT_TRUE(eventually([&] {
    msqid_ds state{};
    return ::msgctl(queue, IPC_STAT, &state) == 0 &&
           (state.msg_qnum + 1) * sizeof(JobQueueMessage::Body) > state.msg_qbytes;
  }));
  installation.start("qmjobd");
  ASSERT_EQ(built.get(), kOk);
  EXPECT_EQ(batch.jobs.__size, kMachines);

  // The log of qmjobd tells which jobs it has taken.
  const std::regex queued(R"(Queued job \d+\.\.)");
  const auto taken = [&] {
    const std::string log = installation.logOf("qmjobd");
    return std::distance(std::sregex_iterator(log.begin(), log.end(), queued), std::sregex_iterator());
  };
  EXPECT_TRUE(eventually([&] { return taken() == kMachines; })) << taken();
  EXPECT_THAT(daemonLog(), Not(HasSubstr("Unable to queue")));
}

TEST_F(NewJobs, ABadMachineCostsItsGroupOnlyItsOwnJob) {
  sql("UPDATE machines SET other_perm = 0 WHERE id = 11");
  ASSERT_EQ(buildGroup(), kOk);
  sql("UPDATE machines SET other_perm = 4, folder = iif(id = 12, 3, 1)");
  ASSERT_EQ(buildGroup(), kOk);
  EXPECT_EQ(itemsOf(batch.jobs, &t__JobInfo::machineID), (std::vector{11, 13}));
  EXPECT_EQ(received(), "1 2 1 1, 1 2 1 2, 1 2 1 3, 1 2 1 4");
  EXPECT_EQ(sql("SELECT machine, buildgroup_id, batch_number, flags FROM jobs"),
            "12|5|1|2\n13|5|1|2\n11|5|3|2\n13|5|3|2");

  ASSERT_EQ(answer(service.getJobsForBuildGroup(ann, kGroup, 1, batch)), kOk);
  EXPECT_EQ(itemsOf(batch.jobs, &t__JobInfo::jobID), (std::vector{3, 4}));
  ASSERT_EQ(answer(service.getJobsForBuildGroup(ann, kGroup, 0, batch)), kOk);
  EXPECT_EQ(batch.jobs.__size, 4);
}

TEST_F(NewJobs, AGroupFailsOnlyIfItHasMachinesAndGetsNoJobOrNoBatch) {
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON jobs BEGIN SELECT raise(FAIL, 'no'); END");
  EXPECT_THAT(buildGroup(), StartsWith("Server: Failed to update batch number for a job (id =1)."));
  EXPECT_EQ(received(), "");
  sql("UPDATE machines SET folder = 3");
  EXPECT_EQ(buildGroup(),
            "Server: Failed to create server builds for machines in build group (id = 5). | Check log for details");
  sql("DELETE FROM buildgroup_machines");
  EXPECT_EQ(buildGroup(), kOk);
  sql("UPDATE build_groups SET other_perm = 0");
  EXPECT_EQ(buildGroup(), kForbidden);
}

}  // namespace
