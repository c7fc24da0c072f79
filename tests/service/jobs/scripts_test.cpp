// The two operations that start a script. Each script is replaced by one that prints what it was given.
#include <unistd.h>

#include "libqmcgen/safe_string.h"
#include "service/jobs/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr char kHostile[] = "a b'; touch \"$(id)\" *";
constexpr char kSecret[] = "s3cret'$x";

class JobScripts : public JobServiceTest {
 protected:
  JobScripts() {
    installation.stop("qmrepod");
    installation.start("qmrepod", {"-v", "-v", "-v", "-v", "-v"});
  }
  ~JobScripts() override { fs::remove(uploadLog); }

  /// With no body, the script is missing.
  static void replaceScript(const std::string& name, const std::string& body = {}) {
    const fs::path path = paths::installed("bin") / name;
    fs::remove(path);
    if (!body.empty()) writeFile(path, "#!/bin/sh\n" + body + '\n', 0755);
  }

  std::string upload(const char* identity, const char* dataCenter = nullptr, int powerOn = 0) {
    qmt__uploadServerBuildResponse response;
    return answer(
        service.uploadServerBuild(identity, job, kHostile, dataCenter, "store", "", kSecret, powerOn, response));
  }

  std::string finishedUploadLog() const {
    EXPECT_TRUE(eventually([&] { return readFile(uploadLog).ends_with("done\n"); }));
    return readFile(uploadLog);
  }

  std::string registerHost(const char* hostPassword = "0ther") {
    t__IDResponse response;
    return answer(service.registerEsxHostTovCenter(ann, "vc", "", kHostile, "admin", kSecret, "esx", "root",
                                                   hostPassword, "--force", response));
  }

  std::string logs() const { return daemonLog() + readFile(paths::installed("logs/QMrepod.msg")); }

  const int job = addJob();
  const std::string directory = text::cat("Machine-11-Job-1-", installation.root().filename().native());
  const fs::path image = paths::installed("var/qmadmin/vmdks/old-" + directory);
  const fs::path uploadLog = text::cat("/tmp/", directory, ".log");
};

TEST_F(JobScripts, AnUploadGetsSingleArgumentsThePasswordApartAndNoSocket) {
  replaceScript(
      "qmvm-cmd.sh",
      R"(printf '%s|' "$@"; printenv "$6"; ls -l /proc/$$/fd 2>/dev/null | grep -c ' [3-9] -> socket'; echo done >&2)");
  fs::create_directory(image);
  const auto expected = [&](std::string_view identity, std::string_view dataCenter, std::string_view last) {
    return text::cat(identity, "|1|", kHostile, "||passwd-from-env|ServPasswd1|store|", dataCenter, '|', image.native(),
                     '|', directory, "/TLX-Machine-11-Job-1.vmx|", last, kSecret, "\n0\ndone\n");
  };
  EXPECT_EQ(upload(bob), kForbidden);
  ASSERT_EQ(upload(ann, "east", 7), kOk);
  EXPECT_EQ(finishedUploadLog(), expected(ann, "east", "poweron|"));
  ASSERT_EQ(upload(ann), kOk);
  EXPECT_EQ(finishedUploadLog(), expected(ann, "ha-datacenter", ""));
  EXPECT_EQ(fs::status(uploadLog).permissions(), fs::perms{0640});
  EXPECT_THAT(auditOf("job.upload"), StartsWith("start|Job upload for build #1 has been initiated|quillmor"));
  EXPECT_THAT(logs(), Not(HasSubstr("s3cret")));
}

TEST_F(JobScripts, AnUploadThatCannotStartIsAFaultAndHarmsNoPlantedFile) {
  const auto failed = StartsWith("Server: Failed to start the upload of Server Build (id = 1).");
  replaceScript("qmvm-cmd.sh", "echo done");
  EXPECT_THAT(upload(ann), failed);

  fs::create_directory(image);
  const TemporaryFile victim("victim", "/tmp");
  victim.descriptor().write("precious");
  for (const auto plant : {::symlink, ::link}) {
    ASSERT_EQ(plant(victim.path().c_str(), uploadLog.c_str()), 0);
    EXPECT_THAT(upload(ann), failed);
    fs::remove(uploadLog);
  }
  EXPECT_EQ(readFile(victim.path()), "precious");

  replaceScript("qmvm-cmd.sh");
  EXPECT_THAT(upload(ann), failed);
}

TEST_F(JobScripts, AnUnfinishedOutputHoldsBackTheNextUpload) {
  replaceScript("qmvm-cmd.sh", "echo done");
  fs::create_directory(image);
  qmt__jobOutputsResponse output;
  EXPECT_EQ(answer(service.updateJobOutputs("nobody", 0, 1, "", 0, output)), "Client | Invalid job ID (0).");
  ASSERT_EQ(answer(service.addJobOutputs(ann, job, "store", nullptr, "esx", "root", "vmdk", "BEGINS", output)), kOk);
  const int id = output.id;
  EXPECT_EQ(answer(service.addJobOutputs(ann, job + 1, "store", "dc", "esx", "root", "vmdk", "BEGINS", output)),
            "Client: Unable to get server build data. | No available server build record exists for server build (id = "
            "2).");
  EXPECT_EQ(answer(service.updateJobOutputs(ann, job + 1, id, "HALF", 0, output)),
            "Client: Unable to get job output data. | Server build 2 has no job output (id = 1).");
  ASSERT_EQ(answer(service.updateJobOutputs(ann, job, id, "HALF", 0, output)), kOk);
  EXPECT_EQ(upload(ann), "Client: Job Upload is in Progress. Please try after some time. JobId: 1Status:HALF | ");
  EXPECT_EQ(auditOf("job.upload"), "");

  ASSERT_EQ(answer(service.updateJobOutputs(ann, job, id, "DONE", 99, output)), kOk);
  EXPECT_EQ(auditOf("job.upload"), "end|DONE|quillmor");
  qmt__JobOutputResponse list;
  ASSERT_EQ(answer(service.getUploadStatusForJobID(ann, job, list)), kOk);
  const auto describe = [](const t__JobOutput& item) {
    return text::cat(item.esxUserName, '@', item.esxServerName, item.esxDataCenter, ':', item.esxDataStore, ' ',
                     item.status, ' ', item.finished);
  };
  EXPECT_THAT(itemsOf(list.joboutput, describe), testing::ElementsAre("root@esx:store DONE 99"));
  ASSERT_EQ(upload(ann), kOk);
  finishedUploadLog();
}

TEST_F(JobScripts, RegistrationGetsSingleArgumentsAndTheNamesOfThePasswords) {
  const fs::path given = folder / "given";
  replaceScript("vcenter-esx.sh", R"({ printf '%s|' "$@"; printenv "$5" "$8"; } >)" + shellWord(given));
  EXPECT_EQ(registerHost(nullptr),
            "Client: Bad request parameter. | Invalid (NULL) vCenter attribute - esxiHostPassword. ");
  ASSERT_EQ(registerHost(), kOk);
  EXPECT_EQ(readFile(given), text::cat("vc||", kHostile, "|admin|vCenterPassword|esx|root|esxiHostPassword|--force|",
                                       kSecret, "\n0ther\n"));
  EXPECT_THAT(logs(), HasSubstr(text::cat("In register ESX to vCenter vc :  : ", kHostile, " : admin : esx : root")));
  EXPECT_THAT(logs(), Not(testing::ContainsRegex("s3cret|0ther")));
}

TEST_F(JobScripts, RegistrationAnswersByHowTheScriptEnded) {
  const std::string failed = "ServervCenter-ESX Host registration failed.Please check the logs. | vCenter-ESX";
  const std::pair<const char*, std::string> cases[] = {
      {"exit 2", "ServerESX Host is already registered to vCenter | ESX Host is already registered to vCenter"},
      {"exit 1", failed},
      {"kill -INT $$", failed},
      {"", failed},
  };
  for (const auto& [body, expected] : cases) {
    replaceScript("vcenter-esx.sh", body);
    EXPECT_THAT(registerHost(), StartsWith(expected)) << body;
  }
}

}  // namespace
