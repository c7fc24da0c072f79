/*
 * Checks the calls that report on the installation: logged actions, system events, the repository
 * summary, folder types and server data. Records are put in through the service, by SQL or with a
 * FamilyBuilder, and read back through service calls. The last test sends a raw request instead of
 * calling a method.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include "common/text.h"
#include "libqmrepo/attributes/summaries.h"
#include "support/family_builder.h"
#include "support/service.h"

namespace {

using testing::ElementsAre;
using testing::StrEq;

using System = ServiceTest;

TEST_F(System, ActionsAreFilteredAndCountedFromEitherEnd) {
  const char* ann = addUser("ann", {QMPrivilege::ActionLogs});
  t__IDResponse added;
  for (const auto& [type, desc] : {std::pair("job.build", "a"), {"job.generate", "b"}, {"job.build", "c"}}) {
    // The new value is passed before the old one, as the query below confirms.
    ASSERT_EQ(answer(service.newAction(ann, type, desc, 7, "new", "old", added)), kOk);
  }
  EXPECT_EQ(sql("SELECT DISTINCT object, oldval, newval, user FROM actions"), "7|old|new|ann");

  ArrayOfAction actions;
  const auto listed = [&](int code) {
    return code == SOAP_OK ? text::join(itemsOf(actions, &t__Action::desc), "") : answer(code);
  };
  // A count of 0 lists everything, and a positive one takes that many from the oldest on. A
  // negative one starts at the newest: -2 gives "cb". INT_MIN has no positive counterpart in an
  // int, so it must not simply be negated.
  for (const auto& [count, expected] : {std::pair(0, "abc"), {2, "ab"}, {9, "abc"}, {-2, "cb"}, {INT_MIN, "cba"}}) {
    EXPECT_EQ(listed(service.getFilteredObjectActions(ann, -1, "", "", count, actions)), expected);
  }
  EXPECT_EQ(listed(service.getFilteredObjectActions(ann, 7, "job.generate,job.build", "b,c", 0, actions)), "bc");
  EXPECT_EQ(listed(service.getJobActions(ann, 7, actions)), "ac");
  EXPECT_EQ(listed(service.getJobActions(addUser("bob"), 7, actions)), kForbidden);
}

TEST_F(System, EventsComeNewestFirst) {
  // The older event goes in first, so a limit of 1 that followed the order of insertion would
  // return the wrong one.
  sql("INSERT INTO SystemEvents(ReceivedAt, FromHost, Message) VALUES ('2020', 'a', 'old'), ('2021', 'a', 'new')");
  qmt__getSystemEventsResponse response;
  ASSERT_EQ(answer(service.getSystemEvents(kAdmin, "", 1, response)), kOk);
  ASSERT_EQ(response.events.__size, 1);
  EXPECT_STREQ(response.events.item->message, "new");
  EXPECT_EQ(answer(service.getSystemEvents(kAdmin, nullptr, -1, response)),
            "Client: Bad request parameter. | Invalid event count (-1). Invalid (NULL) host name. ");
}

TEST_F(System, AnyUserCanSeeWhatTheInstallationHolds) {
  FamilyBuilder family(repo);
  family.file(family.package("bash"), "/bash", "12345");
  // The summary has to be updated before it is queried; the size of 5 is the length of "12345".
  ASSERT_EQ(updateSummaryDataForFamily(repo, family.id(), errmsg), 0);
  const char* ann = addUser("ann");

  qmt__getRepositorySummaryResponse summary;
  ASSERT_EQ(answer(service.getRepositorySummary(ann, summary)), kOk);
  const auto describe = [](const t__FamilySummary& row) {
    return text::cat(row.family.family.name, ' ', row.family.os, ' ', row.distribution.name, ' ', row.size);
  };
  EXPECT_THAT(itemsOf(summary.families, describe), ElementsAre("Testix CENTOS5.4 Base 5"));

  ArrayOfFolderType folders;
  ASSERT_EQ(answer(service.getFolderTypes(ann, folders)), kOk);
  EXPECT_THAT(itemsOf(folders, &t__FolderType::name), ElementsAre(StrEq("Active"), StrEq("Deleted")));

  qmt__getInstallationInfoResponse server;
  ASSERT_EQ(answer(service.getInstallationInfo(server)), kOk);
  EXPECT_GT(server.info.serverNCPUs, 0);
  // Multiplication binds tighter than the shift, so the bytes are computed first and then turned
  // into mebibytes: 2097152 pages of 4096 bytes give 8192.
  EXPECT_EQ(server.info.serverMemory, ::sysconf(_SC_PHYS_PAGES) * ::sysconf(_SC_PAGESIZE) >> 20);
}

TEST_F(System, ARemoteCommandIsNotImplemented) {
  EXPECT_THAT(exchange(soapRequest(R"(<w:SendCommand xmlns:w="urn:dizedared:remote-command"/>)")),
              testing::HasSubstr("not implemented"));
}

}  // namespace
