#include <sys/msg.h>

#include "common/paths.h"
#include "common/text.h"
#include "shell/support/transcript.h"
#include "support/family_builder.h"

namespace {

/// The recipes 1 "web" and 2 "mail", the machines 11 and 12, their build group 5, and the empty build group 6. Nobody
/// takes jobs from the queue: the transcripts record what a build would. Ann may look at jobs, and Bob may do nothing.
class Jobs : public ShellTest {
 protected:
  Jobs() {
    FamilyBuilder family(repo);
    const int kernel = family.kernel(family.package("kernel"));
    family.file(family.package("bash"), "/bin/sh");
    for (const char* name : {"web", "mail"}) {
      shell(text::cat("qmsh add recipe --familyid=1 --envtype=Light --kernelid=", kernel, " --recipename=", name));
    }
    sql("INSERT INTO machines(id, name, vrack, folder) VALUES(11, 'a', 1, 1), (12, 'b', 1, 1)");
    sql("INSERT INTO build_groups(id, name) VALUES(5, 'farm'), (6, 'fallow')");
    sql("INSERT INTO buildgroup_machines(buildgroup_id, machine_id) VALUES(5, 11), (5, 12)");
    addUser("ann", {QMPrivilege::JobData});
    addUser("bob");
  }

  /// The installation removes it.
  const int queue = ::msgget(paths::jobQueueKey(), IPC_CREAT | 0660);
};

TEST_F(Jobs, AJobIsBuiltAndWatched) { play("jobs/building.txt"); }

TEST_F(Jobs, TheQueueLearnsWhetherToBuildOrOnlyToPrepare) {
  for (const auto& [option, flag] : {std::pair{"", 1}, {"--preponly", 0}}) {
    shell(text::cat("qmsh build job --recipeid=1 --machineid=11 ", option));
    struct {
      long platform;
      std::int32_t kind;
      std::int32_t flag;
    } message{};
    ASSERT_GT(::msgrcv(queue, &message, sizeof message - sizeof message.platform, 0, IPC_NOWAIT | MSG_NOERROR), 0);
    EXPECT_EQ(message.flag, flag) << option;
  }
}

/// What a build records, at seconds after 2010-01-01 00:00:00 UTC.
struct Recorded {
  const char* desc;
  int at;
  const char* value = "";
};

/// The actions are the job's, in the order of their ids, and only its last build counts.
TEST_F(Jobs, TheStatusIsThatOfTheLastBuild) {
  const struct {
    std::vector<Recorded> actions;
    std::string output;
    std::string errors;
    int testStatus;
  } cases[] = {
      {{{"start", 0}, {"size", 40, "512"}, {"finish", 42}},
       "finished Fri Jan  1 00:00:42 2010   size: 512 build-seconds: 42\n",
       "",
       0},
      {{{"finish", 42}}, "finished but not started! Fri Jan  1 00:00:42 2010  \n", "", 0},
      // Rebuilt: while it runs, or after it ended without a finish.
      {{{"start", 0}, {"size", 40, "512"}, {"finish", 42}, {"start", 100}},
       "start at Fri Jan  1 00:01:40 2010  by quillmor\n",
       "",
       1},
      {{{"start", 0}, {"finish", 42}, {"start", 100}, {"error", 101, "No room."}},
       "start at Fri Jan  1 00:01:40 2010  by quillmor\n",
       "error at Fri Jan  1 00:01:41 2010: No room.\n",
       1},
      {{{"finish", 42}, {"start", 100}}, "start at Fri Jan  1 00:01:40 2010  by quillmor\n", "", 1},
      // The order is that of the records, whatever the clock said.
      {{{"start", 100}, {"finish", 142}, {"start", 120}}, "start at Fri Jan  1 00:02:00 2010  by quillmor\n", "", 1},
      {{{"start", 0}, {"error", 5, "No room."}, {"start", 100}},
       "start at Fri Jan  1 00:01:40 2010  by quillmor\n",
       "",
       1},
      // The earlier build's size is not the rebuild's.
      {{{"start", 0}, {"size", 40, "512"}, {"finish", 42}, {"start", 100}, {"finish", 130}},
       "finished Fri Jan  1 00:02:10 2010   build-seconds: 30\n",
       "",
       0},
      {{{"start", 100}, {"finish", 90}}, "finished Fri Jan  1 00:01:30 2010   build-seconds: 0\n", "", 0},
  };
  int job = 100;
  for (const auto& [actions, output, errors, testStatus] : cases) {
    ++job;
    std::vector<std::string> rows;
    for (const Recorded& action : actions) {
      rows.push_back(text::cat("('job.build', ", job, ", '", action.desc, "', '", action.value, "', 'quillmor', ",
                               1262304000 + action.at, ")"));
    }
    sql(text::cat("INSERT INTO actions(type, object, desc, newval, user, date) VALUES ", text::join(rows, ", ")));
    const std::string prefix = text::cat("Job ", job, " ");

    const Captured printed = shell(text::cat("qmsh print jobstatus --jobid=", job));
    EXPECT_EQ(printed.status, 0) << job;
    EXPECT_EQ(printed.output, prefix + output) << job;
    EXPECT_EQ(printed.errors, errors.empty() ? "" : prefix + errors) << job;
    EXPECT_EQ(shell(text::cat("qmsh test jobstatus --jobid=", job)).status, testStatus) << job;
  }
}

TEST_F(Jobs, JobsAreListedComparedAndMoved) { play("jobs/listing.txt"); }

TEST_F(Jobs, OutputsAndUploadsAreListed) { play("jobs/outputs.txt"); }

TEST_F(Jobs, JobsAreReportedOn) { play("jobs/reports.txt"); }

}  // namespace
