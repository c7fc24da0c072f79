/*
 * Tests jobs together with the actions, outputs and contents that are stored for them. The Jobs
 * fixture inserts the machines and the recipe that a job's invariants ask for, and its helpers
 * turn results into lists of ids. JobContents works on job number 5 without creating a job, since
 * the contents refer to it by number only. Its tests add and remove files, packages and
 * directories and then compare paths or rows, where the order and the duplicates matter.
 */
#include "libqmrepo/jobs/jobs.h"

#include <gmock/gmock.h>

#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/jobs/job_contents.h"
#include "libqmrepo/jobs/job_outputs.h"
#include "support/family_builder.h"
#include "support/repository.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Jobs : public RepositoryTest {
 protected:
  Jobs() {
    sql("INSERT INTO machines(id) VALUES(1), (2)");
    sql("INSERT INTO recipes(id, name, folder) VALUES(1, 'web', 1)");
  }

  // Checks the invariants before the push, so a wrong fixture fails here and not in a later
  // comparison. The ids count up from 1 in the order of the calls, and the tests rely on that.
  int store(int machine, int group = -1, int batch = -1) {
    QMJobInfo job(repo, machine, 1, QMFolderType::active(repo));
    job.setBuildGroupID(group).setBatchNumber(batch).checkInvariants();
    job.pushToDatabase();
    return job.getID();
  }

  // The filters go between the repository and the output vector, so one helper serves list
  // functions with different numbers of filters. It keeps the order in which the jobs were
  // returned.
  std::vector<int> listed(const auto& list, auto... filters) {
    std::vector<QMJobInfo> jobs;
    list(repo, filters..., jobs);
    std::vector<int> ids;
    for (const QMJobInfo& job : jobs) ids.push_back(job.getID());
    return ids;
  }
};

TEST_F(Jobs, AJobNeedsItsMachineRecipeAndFolderAndKeepsItsChanges) {
  const auto refusal = [&](int machine, int recipe) {
    return thrownBy<QMIncompleteException>([&] { QMJobInfo(repo, machine, recipe, {repo, 9}).checkInvariants(); });
  };
  // The machine is checked first, then the recipe, then the folder. Each call corrects one more
  // value, so that the next check is reached.
  EXPECT_EQ(refusal(7, 8), "Invariant failed - invalid machine ID 7.");
  EXPECT_EQ(refusal(1, 8), "Invariant failed - invalid recipe ID 8.");
  EXPECT_EQ(refusal(1, 1), "Invariant failed - invalid folder ID 9.");

  QMJobInfo job(repo, store(2));
  // The start time does not fit into 32 bits, so a narrower field or column would change it.
  job.setFlags(job.getFlags().set(QM_JOB_FLAG_USE_CACHE)).setStartTime(5'000'000'000).checkInvariants();
  job.pushToDatabase();
  // A job that was loaded by its id is updated by the push: there is still one row, and it has the
  // id 1.
  EXPECT_EQ(sql("SELECT id, machine, recipe, buildgroup_id, flags, started FROM jobs"), "1|2|1|-1|2|5000000000");
}

TEST_F(Jobs, AreListedByFiltersAndByBatch) {
  store(1, 7, 1);
  store(2, 7, 1);
  store(1, 7, 3);
  store(2, 8, 4);
  EXPECT_THAT(listed(QMJobInfo::getJobs, 0, -1, 0), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(listed(QMJobInfo::getJobs, 2, 1, 1), ElementsAre(2, 4));
  EXPECT_THAT(listed(QMJobInfo::getJobsForBuildGroup, 7), ElementsAre(1, 2, 3));
  // Group 7 has the batches 1, 1 and 3, so only the job of batch 3 is the latest. Batch 4 is
  // higher but belongs to group 8.
  EXPECT_THAT(listed(QMJobInfo::getLatestJobsForBuildGroup, 7), ElementsAre(3));
  EXPECT_THAT(listed(QMJobInfo::getLatestJobsForBuildGroup, 9), IsEmpty());
  // A group id of 0 is an error and throws, whereas the unknown group 9 gives an empty list.
  EXPECT_EQ(thrownBy([&] { listed(QMJobInfo::getJobsForBuildGroup, 0); }),
            "getJobsForBuildGroup: Invalid build group id.");
}

TEST_F(Jobs, ActionsAreFilteredByObjectTypeAndDescription) {
  for (const QMAction& act : {QMAction{.type = "job.build", .desc = "start", .object = 1},
                              QMAction{.type = "job.upload", .desc = "start", .object = 1},
                              QMAction{.type = "job.build", .desc = "finish", .object = 1},
                              QMAction{.type = "job.build", .desc = "start", .object = 2}}) {
    ASSERT_GT(newAction(repo, act, errmsg), 0) << errmsg;
  }
  const auto matching = [&](int object, const std::vector<std::string>& types, const std::vector<std::string>& steps) {
    std::vector<QMAction> actions;
    EXPECT_EQ(getObjectActions(repo, object, types, steps, actions, errmsg), 0) << errmsg;
    std::vector<int> ids;
    for (const QMAction& act : actions) ids.push_back(act.id);
    return ids;
  };
  EXPECT_THAT(matching(-1, {}, {}), ElementsAre(1, 2, 3, 4));
  // The quote in the second type must reach SQLite as data. It matches no action, and the first
  // type still finds 1 and 3.
  EXPECT_THAT(matching(1, {"job.build", "it's"}, {}), ElementsAre(1, 3));
  EXPECT_THAT(matching(-1, {"job.build"}, {"start"}), ElementsAre(1, 4));
}

TEST_F(Jobs, AnOutputIsUpdatedOnlyThroughItsOwnJob) {
  const auto add = [&] {
    return addJobOutputs(repo, 1, "store", "center", "host", "root", "VMDK", "BEGINS", "ann", errmsg);
  };
  const int id = add();
  // The result is the number of rows changed: 1 for the job that owns the output, and 0 without an
  // error for job 2, whose text must not appear below.
  EXPECT_EQ(updateStatusToJobOutputs(repo, 1, id, "100%", 77, errmsg), 1);
  EXPECT_EQ(updateStatusToJobOutputs(repo, 2, id, "lost", 0, errmsg), 0);

  std::vector<QMJobStatus> outputs;
  ASSERT_EQ(getUploadStatusForJobID(repo, 1, outputs, errmsg), 0);
  EXPECT_THAT(outputs,
              ElementsAre(testing::FieldsAre(1, "100%", "center", "host", "store", "root", testing::Gt(0), 77, "", 0)));

  // The trigger makes the next insert fail, so the error text can be checked. It begins with the
  // values of the output, joined by colons.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON job_outputs BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(add(), -1);
  EXPECT_THAT(errmsg, testing::StartsWith("center:host:store:root:VMDK:BEGINS: line="));
}

class JobContents : public RepositoryTest {
 protected:
  static constexpr int kJob = 5;

  std::vector<std::string> paths(QMOrderByField order = QM_ORDER_SEQUENCE) {
    std::vector<QMFileInfo> files;
    EXPECT_EQ(getFilesForJob(repo, kJob, files, errmsg, order), 0) << errmsg;
    std::vector<std::string> paths;
    for (const QMFileInfo& file : files) paths.push_back(file.pathname);
    return paths;
  }

  void attribute(std::string_view table, int object, std::string_view name, std::string_view value) {
    sql(text::cat("INSERT INTO ", table, "(object_id, attr_name, attr_value) VALUES(", object, ",'", name, "','", value,
                  "')"));
  }

  FamilyBuilder family{repo};
  int base = family.package("base");
  int tools = family.package("tools");
  // The file two levels down brings the directory /etc/ssh into the family, which the tests below
  // count on.
  int etc = family.directory(base, "/etc");
  int hosts = family.file(base, "/etc/hosts");
  int deep = family.file(base, "/etc/ssh/config");
  int tool = family.file(tools, "/tool");
};

TEST_F(JobContents, AdditionsKeepTheirOrderAndTheirDuplicates) {
  std::vector<int> last;
  EXPECT_EQ(getLastSequenceNumberForJob(repo, kJob, last, errmsg), 0);
  EXPECT_EQ(addPackageToJobContents(repo, kJob, tools, 3, errmsg), 0) << errmsg;
  // This adds what lies directly in /etc, which is hosts and ssh, both with the sequence 4.
  // Neither /etc itself nor /etc/ssh/config is added.
  EXPECT_EQ(addDirectoryToJobContents(repo, kJob, etc, 4, errmsg), 0) << errmsg;
  EXPECT_EQ(addFileToJobContents(repo, kJob, hosts, 7, errmsg), 0) << errmsg;
  // A row of another job with a higher sequence, which must not be taken for the last number of
  // this one.
  EXPECT_EQ(addFileToJobContents(repo, kJob + 1, hosts, 9, errmsg), 0) << errmsg;
  EXPECT_EQ(getLastSequenceNumberForJob(repo, kJob, last, errmsg), 0);
  EXPECT_THAT(last, ElementsAre(7));
  EXPECT_THAT(paths(), ElementsAre("/tool", "/etc/hosts", "/etc/ssh", "/etc/hosts"));
  EXPECT_THAT(paths(QM_ORDER_FILEID), ElementsAre("/etc/hosts", "/etc/hosts", "/etc/ssh", "/tool"));

  // Both rows of hosts go, the one added with the directory and the one added by itself.
  removeFileFromJobContents(repo, kJob, hosts, errmsg);
  removePackageFromJobContents(repo, kJob, tools, errmsg);
  addFileToJobContents(repo, kJob, deep, 8, errmsg);
  EXPECT_THAT(paths(), ElementsAre("/etc/ssh", "/etc/ssh/config"));
  // Removing a directory reaches its direct entries only, so /etc/ssh goes and /etc/ssh/config
  // stays.
  removeDirectoryFromJobContents(repo, kJob, etc, errmsg);
  EXPECT_THAT(paths(), ElementsAre("/etc/ssh/config"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM job_contents WHERE jobid = 6"), "1");
}

TEST_F(JobContents, FileTypesAreAddedFromOneFamilyAndRemovedFromAll) {
  FamilyBuilder otherFamily(repo, "Other");
  const int foreign = otherFamily.file(otherFamily.package("docs"), "/manual");
  attribute("dentry_attributes", hosts, "qm.filetype", "doc");
  attribute("dentry_attributes", foreign, "qm.filetype", "doc");
  attribute("package_attributes", tools, "qm.packagegroup", "extras");

  EXPECT_EQ(addFiletypeToJobContents(repo, kJob, family.id(), "doc", 1, errmsg), 0) << errmsg;
  EXPECT_THAT(paths(), ElementsAre("/etc/hosts"));
  for (const int file : {foreign, tool, deep}) addFileToJobContents(repo, kJob, file, 2, errmsg);
  // Takes out hosts and the manual of the other family, since no family is given here. The tool
  // then goes with the package group of its package, and deep has neither attribute.
  removeFiletypeFromJobContents(repo, kJob, "doc", errmsg);
  removePackageGroupFromJobContents(repo, kJob, "extras", errmsg);
  EXPECT_THAT(paths(), ElementsAre("/etc/ssh/config"));
}

// A client may give a file at any moment of a build. A fill numbers its additions on from the last, as jobfill does.
TEST_F(JobContents, ABuildTakesOutWhatFillsAddedAndKeepsWhatClientsGaveWheneverTheyGaveIt) {
  constexpr int kEmptyJob = kJob + 2;
  const auto give = [&](int file, int sequence) {
    EXPECT_EQ(giveFileToJobContents(repo, kJob, file, sequence, errmsg), 0) << errmsg;
  };
  const auto takeOutBuilds = [&](int job) { EXPECT_EQ(removeBuildsFromJobContents(repo, job, errmsg), 0) << errmsg; };
  // Without whole the fill stops after the package, like a build that was broken off, and the next
  // build has to take out that part too.
  const auto fill = [&](int job, bool whole = true) {
    std::vector<int> last;
    getLastSequenceNumberForJob(repo, job, last, errmsg);
    const int sequence = last.empty() ? 1 : last.front() + 1;
    addPackageToJobContents(repo, job, tools, sequence, errmsg);
    if (whole) addFileToJobContents(repo, job, deep, sequence + 1, errmsg);
  };
  const auto build = [&](int job, bool whole = true) {
    takeOutBuilds(job);
    fill(job, whole);
  };
  const auto rows = [&](int job) {
    return sql(text::cat("SELECT dentryid, sequence FROM job_contents WHERE jobid = ", job, " ORDER BY id"));
  };

  give(hosts, 4);
  giveFileToJobContents(repo, kJob + 1, hosts, 1, errmsg);
  // The job has only a row from a client so far, so nothing may be removed.
  takeOutBuilds(kJob);
  give(etc, 2);
  fill(kJob);
  // The fill has already added the tool with the sequence 5. The client's row is a second one for
  // the same file, and only the fill's row may go later.
  give(tool, 9);
  build(kEmptyJob);
  give(deep, 3);
  for (const bool whole : {false, true}) {
    build(kJob, whole);
    build(kEmptyJob, whole);
  }
  // The highest sequence from a client is 9. The partial build adds the tool as 10. The full build
  // removes that row, counts on from 9 again and adds 10 and 11. The four rows from clients keep
  // their numbers and their order.
  EXPECT_EQ(rows(kJob), text::cat(hosts, "|4\n", etc, "|2\n", tool, "|9\n", deep, "|3\n", tool, "|10\n", deep, "|11"));
  EXPECT_EQ(rows(kEmptyJob), text::cat(tool, "|1\n", deep, "|2"));
  EXPECT_EQ(rows(kJob + 1), text::cat(hosts, "|1"));
}

}  // namespace
