// qmvm's frame, and the commands that talk only to the repository service.
#include <ctime>

#include "virtual-manager/fixture.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

using CommandLine = VirtualManagerTest;

TEST_F(CommandLine, RefusalsGoToStandardOutputAndShowNoPassword) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "qmvm <mkdir|upload|register|update|add|upload-do-all|package> <sub-options>\n"},
      {"Mkdir", "|addtovcenter|power-on-vm> <sub-options>\nELSE\n"},
      {"register 1 2 3 4 5 6 7",
       " register <dest> <username> <passwd-src> <password-input>  <datastore>  <vmFilePath>\n"},
      {"upload 1 2 3 4 5 6 7 8 9 Update 1 2 3 4", " [update <hmac> <job-id> <status-text> <rowId>]\n"},
      {"try-login h u passwd-from-env UNSET",
       "try-login: invalid password-src 'passwd-from-env' or password-input 'UNSET'.\n"},
      {"register h u passwd secret ds f", "registerVm: invalid password-src 'passwd' or password-input ''.\n"},
      {"addtovcenter 1 2 3 4 5 6 7 passwd-from-env:UNSET 9 10", "or password-input 'UNSET'.\n"},
      {"upload-do-all 1 2 3 4 5 6 7 8 9 10 IGNORE-ERRORS", "upload-do-all: invalid value 'IGNORE-ERRORS'...\n"},
  };
  for (const auto& [line, ending] : cases) {
    const Captured result = qmvm(text::words(line));
    EXPECT_EQ(result.status, 1) << line;
    EXPECT_THAT(result.output, EndsWith(ending));
    EXPECT_EQ(result.errors + toolLog(), "") << line;
  }
}

TEST_F(CommandLine, TheLogMustBeNamedButNeedNotOpen) {
  const std::vector<std::string> words{"qmvm", "mesg", "a", "b", "0x10", "text"};
  EXPECT_EQ(installation.run(words).output, programPath("qmvm") + ": UPLOADLOGFILE should be exported.\n");
  const ScopedVariable log("UPLOADLOGFILE", folder / "missing/log");
  EXPECT_EQ(installation.run(words).output,
            "in logMesg\nlogMesg: msgType = a, msgSubType = b, objId = 16, msg = text\n");
  EXPECT_EQ(installation.run({"qmvm", "add", "nobody/users", "1", "s", "u", "dc", "ds", "x"}).status, 1);
}

TEST_F(CommandLine, AnUploadIsRecordedAndFinished) {
  EXPECT_EQ(qmvm({"add", kAdmin, "0x1", "esx", "root", "dc", "ds", "BEGINS"}).output, "entryID = 1");
  qmt__JobOutputResponse rows;
  const auto row = [&]() -> const t__JobOutput& {
    EXPECT_EQ(answer(service.getUploadStatusForJobID(kAdmin, 1, rows)), kOk);
    return *rows.joboutput.__ptr;
  };
  const t__JobOutput& added = row();
  EXPECT_EQ(text::cat(added.esxServerName, added.esxUserName, added.esxDataCenter, added.esxDataStore, added.status),
            "esxrootdcdsBEGINS");

  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(qmvm({"update", kAdmin, "4294967297", "Wrong job", "-1", "1"}).output, "");
  EXPECT_EQ(row().finished, 0);
  EXPECT_EQ(qmvm({"update", kAdmin, "1", "Done", "-1", "1"}).status, 0);
  EXPECT_STREQ(row().status, "Done");
  EXPECT_GE(row().finished, before);
  EXPECT_EQ(qmvm({"update", kAdmin, "abc", "Done", "0", "1"}).status, 1);
}

TEST_F(CommandLine, AMissingJobOrRowIsNoSuccess) {
  const Captured added = qmvm({"add", kAdmin, "999", "esx", "root", "dc", "ds", "BEGINS"});
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.output, "");
  EXPECT_THAT(toolLog(), HasSubstr("No available server build record exists for server build (id = 999)."));
  EXPECT_EQ(qmvm({"update", kAdmin, "1", "Done", "-1", "7"}).status, 1);
  EXPECT_EQ(sql("SELECT count(*) FROM job_outputs"), "0");
}

TEST_F(CommandLine, DoAllListsItsWordsAndRecordsTheStart) {
  const auto doAll = [&](const char* mode) {
    return qmvm({"upload-do-all", kAdmin, "1", "esx", "root", "passwd-from-line", kPassword, "ds", "dc", "/src",
                 "a.vmx", mode});
  };
  EXPECT_EQ(doAll("ignore-errors").output,
            "dcName: dc\ndsName: ds\nhmac: qmadmin/users\nignoreVal: ignore-errors\njobId: 1\npasswdInput: \n"
            "passwdSrc: passwd-from-line\nserverName: esx\nsrcDirPath: /src\nuser: root\nvmxFileName: a.vmx\n"
            "entryID = 1");
  EXPECT_EQ(sql("SELECT status FROM job_outputs"), "BEGINS");

  installation.stop("qmrepod");
  EXPECT_EQ(doAll("catch-errors").status, 0);
  EXPECT_EQ(doAll("ignore-errors").status, 1);
  EXPECT_THAT(toolLog(),
              StartsWith(text::cat("addUploadEntry: Unable to perform add upload entry. status = 0, retval = ",
                                   SOAP_TCP_ERROR, ", entryId = 0\n")));
  EXPECT_THAT(toolLog(), HasSubstr("Connection refused"));
}

TEST_F(CommandLine, DriverPackagesOfNoFamilyAreListed) {
  EXPECT_EQ(qmvm({"package", "ignored"}).output, "Total entries:0");
  sql("INSERT INTO package_categories(id, name, type) VALUES(90, 'Drivers', 'Net')");
  sql("INSERT INTO packages(id, family, category, name, version, arch, os) VALUES(7, -1, 90, 'nic', '2', 'x86', 'nt')");
  sql("INSERT INTO dentries(package, filename) VALUES(7, 'nic.sys')");
  EXPECT_EQ(qmvm({"package"}).output,
            "Total entries:1\nData Set: 1\nID: 7\nName: nic\nVersion: 2\nArch: x86\nOS: nt\nCategory Type: Net\n"
            "Dentry Name: nic.sys");
  installation.stop("qmrepod");
  EXPECT_EQ(qmvm({"package"}).output, " soapStatus != SOAP_OK \n");
}

}  // namespace
