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

TEST_F(Jobs, JobsAreListedComparedAndMoved) { play("jobs/listing.txt"); }

TEST_F(Jobs, OutputsAndUploadsAreListed) { play("jobs/outputs.txt"); }

TEST_F(Jobs, JobsAreReportedOn) { play("jobs/reports.txt"); }

}  // namespace
