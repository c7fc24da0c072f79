#include <limits>

#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/jobs/job_contents.h"
#include "service/jobs/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

class JobQueries : public JobServiceTest {
 protected:
  const t__JobInfo& info(const char* identity = kAdmin) {
    EXPECT_EQ(answer(service.getJobInfo(identity, job, read)), kOk);
    return read.info;
  }

  void add(int toJob, int file, int sequence) {
    t__IDResponse added;
    EXPECT_EQ(answer(service.addFileToJob(ann, toJob, file, sequence, added)), kOk);
    EXPECT_EQ(added.id, sequence);
  }

  std::string report(const char* identity) { return answer(service.generateJobDetailReport(identity, job, status)); }

  const int job = addJob();
  const int bash = family.package("bash");
  const int shell = family.file(bash, "/bin/bash");
  const int odd = family.file(bash, "/bin/a,\"b\"");
  const fs::path reportPath = paths::installed("var/qmadmin/reports/job-1-detail.csv");
  qmt__getJobInfoResponse read;
  t__status status = -1;
};

TEST_F(JobQueries, TheStatusComesFromTheAuditTrailWithStagesInUtc) {
  const ScopedVariable zone("TZ", "CET-1");
  installation.stop("qmrepod");
  installation.start("qmrepod");
  const auto record = [&](std::string_view type, std::string_view desc, int date) {
    sql(text::cat("INSERT INTO actions(type, desc, object, date) VALUES('", type, "', '", desc, "', 1, ", date, ')'));
  };
  record("job.upload", "error", 1);
  EXPECT_STREQ(info().status, "UNKNOWN");
  EXPECT_STREQ(info().queued, "");

  sql("UPDATE jobs SET started = 60");
  record("job.request", "start", 61);
  record("job.request", "start", 62);
  sql("DELETE FROM recipes");
  EXPECT_STREQ(info().status, "SUCCESS");
  EXPECT_STREQ(info().queued, "1970-01-01 01:01:00");
  EXPECT_STREQ(info().started, "1970-01-01 00:01:02");
  EXPECT_EQ(info().finished, nullptr);
  EXPECT_THAT(daemonLog(), HasSubstr(": Unable to get recipe data. (reason: "));

  record("job.build", "error", 63);
  record("job.deployment", "finish", 64);
  EXPECT_STREQ(info().status, "ERROR");
  EXPECT_STREQ(info().deploymentFinished, "1970-01-01 00:01:04");
}

TEST_F(JobQueries, TheImageIsTheNewestOfTheFirstKindThatTheJobHas) {
  const auto image = [&](std::string_view name, int age) {
    const fs::path path = paths::installed("var/qmadmin") / name;
    writeFile(path, "");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
    return path.string();
  };
  image("vmdks/Machine-11-Job-10-x", 0);
  EXPECT_STREQ(info().vmfilename, "");
  const std::string cloud = image("ec2s/Machine-11-Job-1-x", 0);
  EXPECT_EQ(info().vmfilename, cloud);
  image("vmdks/Machine-11-Job-1-a", 3);
  const std::string newest = image("vmdks/old-Machine-11-Job-1-b", 1);
  image("vmdks/Machine-11-Job-1-c", 2);
  EXPECT_EQ(info().vmfilename, newest);
}

TEST_F(JobQueries, OthersJobsAreLeftOutOfListsAndRefusedByName) {
  const int bobs = addJob(12, "bob");
  ArrayOfLong ids;
  const auto listed = [&](const char* identity) {
    EXPECT_EQ(answer(service.getJobsForUser(identity, ids)), kOk);
    return std::vector(ids.__ptr, ids.__ptr + ids.__size);
  };
  EXPECT_EQ(listed(bob), std::vector{bobs});
  EXPECT_EQ(answer(service.getJobInfo(bob, job, read)), kForbidden);
  EXPECT_STREQ(info(kOwner).userName, "ann");
  ArrayOfFileInfo files;
  EXPECT_EQ(answer(service.getFileDiffForJobs(bob, bobs, job, files)), kForbidden);

  sql("UPDATE jobs SET other_perm = 4");
  t__IDResponse added;
  EXPECT_EQ(answer(service.addFileToJob(bob, job, shell, 1, added)), kForbidden);
  EXPECT_EQ(answer(service.moveJobToFolder(bob, job, kDeleted, status)), kForbidden);
  EXPECT_THAT(daemonLog(), HasSubstr("User 'bob' does not have write permissions for server build 1."));

  EXPECT_EQ(answer(service.moveJobToFolder(ann, job, kActive, status)), kOk);
  EXPECT_EQ(info().lmd, 0);
  EXPECT_EQ(answer(service.moveJobToFolder(ann, job, kDeleted, status)), kOk);
  EXPECT_EQ(listed(ann), std::vector{bobs});
  qmt__ArrayOfJobInfoResponse deleted;
  ASSERT_EQ(answer(service.getJobsFromFolder(ann, kDeleted, deleted)), kOk);
  EXPECT_EQ(text::join(itemsOf(deleted.jobs, &t__JobInfo::lmb), ","), "ann");
}

TEST_F(JobQueries, ContentsAreListedInSequenceAndComparedById) {
  ArrayOfLong last;
  ASSERT_EQ(answer(service.getLastSequenceNumberForJob(ann, job, last)), kOk);
  EXPECT_EQ(std::vector(last.__ptr, last.__ptr + last.__size), std::vector{0});
  const int second = addJob();
  add(job, odd, 1);
  add(second, shell, 7);
  add(second, odd, -2);
  ASSERT_EQ(answer(service.getLastSequenceNumberForJob(ann, second, last)), kOk);
  EXPECT_EQ(last.__ptr[0], 7);

  ArrayOfFileInfo files;
  const auto ids = [&](int code) {
    EXPECT_EQ(answer(code), kOk);
    return itemsOf(files, &t__FileInfo::FileId);
  };
  EXPECT_EQ(ids(service.getFilesForJob(ann, second, files)), (std::vector{odd, shell}));
  EXPECT_EQ(ids(service.getFileDiffForJobs(ann, job, second, files)), std::vector{shell});
  EXPECT_THAT(ids(service.getFileDiffForJobs(ann, second, job, files)), testing::IsEmpty());
  EXPECT_EQ(answer(service.getFileDiffForJobs(ann, 0, 0, files)),
            "Client: Bad request parameter. | Invalid first job ID (0).  Invalid second job ID (0).");

  sql(text::cat("INSERT INTO job_requests(job, proc, dentry, requestdate) VALUES(1, 'sh', ", shell,
                ", 5), (1, 'ls', 9999, 6)"));
  qmt__JobRequestResponse asked;
  ASSERT_EQ(answer(service.getFileRequestsForJob(ann, job, asked)), kOk);
  const auto describe = [](const t__JobRequest& request) {
    return text::cat(request.requestType, request.requestTime, text::orEmpty(request.fileInfo.pathname));
  };
  EXPECT_EQ(text::join(itemsOf(asked.requests, describe), " "), "sh5/bin/bash ls6");
}

TEST_F(JobQueries, AFileGivenThroughTheServiceStaysThroughTheBuildsAndAFillsRowDoesNot) {
  ASSERT_EQ(addFileToJobContents(repo, job, shell, 1, errmsg), 0) << errmsg;
  add(job, odd, 5);
  ASSERT_EQ(removeBuildsFromJobContents(repo, job, errmsg), 0) << errmsg;
  EXPECT_EQ(sql("SELECT dentryid, sequence FROM job_contents"), text::cat(odd, "|5"));
}

TEST_F(JobQueries, AFileIsGivenOnlyIfThereIsOneAndAtASequenceThatLeavesTheFillsRoom) {
  constexpr int kLast = std::numeric_limits<int>::max();
  constexpr int kRootMarker = 1;
  // A setting's long value, stored as a dentry of no family, which no listing of the job's contents could show.
  const int value = writeNewQMNamedDentry(repo, 0, 0, S_IFREG | 0644, 5, 6, 0, "long value");
  const std::tuple<int, int, std::string> refused[] = {
      {99999999, 1, "Invalid file ID (99999999). "},
      {kRootMarker, 5, "Invalid file ID (1). "},
      {value, 5, text::cat("Invalid file ID (", value, "). ")},
      {shell, kHighestStartingSequence + 1, "Invalid sequence (1000000001): the highest is 1000000000. "},
      {shell, kLast, "Invalid sequence (2147483647): the highest is 1000000000. "},
      {0, kLast, "Invalid file ID (0). Invalid sequence (2147483647): the highest is 1000000000. "},
  };
  for (const auto& [file, sequence, detail] : refused) {
    t__IDResponse added;
    EXPECT_EQ(answer(service.addFileToJob(ann, job, file, sequence, added)),
              "Client: Bad request parameter. | " + detail);
  }
  EXPECT_EQ(sql("SELECT count(*) FROM job_contents"), "0");
  add(job, shell, kHighestStartingSequence);
  add(job, odd, std::numeric_limits<int>::min());
  EXPECT_EQ(sql("SELECT dentryid, sequence, given FROM job_contents ORDER BY id"),
            text::cat(shell, "|1000000000|1\n", odd, "|-2147483648|1"));
}

TEST_F(JobQueries, TheUsageSummaryCountsEverybodysJobs) {
  addJob(13, "bob");
  addJob(11);
  sql("UPDATE machines SET folder = 77 WHERE id = 13");
  qmt__getJobUsageSummaryResponse summary;
  ASSERT_EQ(answer(service.getJobUsageSummary(bob, summary)), kOk);
  const auto shown = [](const t__ArrayOfUsageSummary& list) {
    return text::join(
        itemsOf(list, [](const auto& usage) { return text::cat(usage.name, usage.numBuilds, usage.folderName); }), " ");
  };
  EXPECT_EQ(shown(summary.usage.recipes), "web3Active");
  EXPECT_EQ(shown(summary.usage.machines), "a2Active c1");
  EXPECT_EQ(shown(summary.usage.users), "ann2Active bob1Active");
  addJob(99);
  EXPECT_THAT(answer(service.getJobUsageSummary(bob, summary)), StartsWith("Client: Unable to get Machine data."));
}

TEST_F(JobQueries, TheDetailReportListsEachFileOnceAndQuotesOnlyWhereItMust) {
  add(job, odd, 1);
  add(job, shell, 2);
  add(job, odd, 3);
  std::string seed;
  joinStackSpecification(StackBlueprintFileID, std::to_string(shell), seed);
  orThrow(newRecipeEA(repo, {.obj_id = kWeb, .name = RecipeStackEAName, .value = seed, .folder = kActive}, errmsg),
          errmsg);
  EXPECT_EQ(report(bob), kForbidden);
  ASSERT_EQ(report(ann), kOk);
  EXPECT_EQ(readFile(reportPath), text::cat(shell, ",/bin/bash,yes,bash,1.0,1,x86_64\n", odd,
                                            R"(,"/bin/a,""b""",no,bash,1.0,1,x86_64)", '\n'));
  EXPECT_EQ(fs::status(reportPath).permissions(), fs::perms{0644});
  EXPECT_EQ(auditOf("report.jobdetail"),
            text::cat("start|Creating detail report for Server Build|quillmor\npath|", reportPath.native(),
                      "|quillmor\nfinish|Finished creating detail report for Server Build|quillmor"));
}

TEST_F(JobQueries, AReportThatFailsIsNeverCalledFinished) {
  add(job, shell, 1);
  fs::create_symlink("/dev/full", reportPath);
  EXPECT_THAT(report(ann), StartsWith("Server: Failed to generate detail report for Server Build (id = 1)."));
  sql("DROP TABLE recipe_attributes");
  EXPECT_THAT(report(ann), StartsWith("Server: Failed to get stack instructions for recipe 'web'. | Database error"));
  EXPECT_EQ(sql("SELECT DISTINCT desc FROM actions WHERE type = 'report.jobdetail'"), "start");
}

}  // namespace
