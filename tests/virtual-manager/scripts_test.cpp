// From the shell through the service, a script and qmvm to the server.
#include "common/paths.h"
#include "virtual-manager/fixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

class Scripts : public VirtualManagerTest {
 protected:
  // Started anew, the service trusts the test's certificate.
  Scripts() { installation.start("qmrepod"); }
  ~Scripts() override { fs::remove(uploadLog); }

  /// Returns the status with which the upload ends.
  std::string upload(const std::string& host, const std::string& password) {
    const int finished = std::stoi(sql("SELECT count(*) FROM job_outputs"));
    const Captured started = installation.run({"qmsh", "job", "jobupload", "--jobid=1", "--esxServerName=" + host,
                                               "--esxUserName=root", "--esxDataStore=LocalDS_0", "--powerOn"},
                                              password + '\n');
    EXPECT_EQ(started.status, 0) << started.errors;
    const std::string ending = text::cat("SELECT status FROM job_outputs WHERE completed > 0 AND id > ", finished);
    EXPECT_TRUE(eventually([&] { return !sql(ending).empty(); }));
    return sql(ending);
  }

  Captured registerHost(const std::string& vCenter, const std::string& host) const {
    return installation.run({"qmsh", "register", "vcenter", "--vCenterIPHost=" + vCenter, "--vCenterDataCenter=DC",
                             "--vCenterClusterName=web", "--vCenterAdmin=root", "--esxHostName=" + host,
                             "--esxHostUserName=admin", "--forceFlag=true"},
                            text::cat(kPassword, "\n0ther\n"));
  }

  const std::string machine = text::cat("Machine-11-Job-1-", installation.root().filename().native());
  const fs::path image = paths::installed("var/qmadmin/vmdks/TLX-" + machine);
  const fs::path uploadLog = text::cat("/tmp/", machine, ".log");
};

TEST_F(Scripts, AMachineIsUploadedRegisteredAndPoweredOnAfterFailedAttempts) {
  const std::string host = simulator("esx");
  const std::string disk(3'000'000, 'd');
  sql("CREATE TABLE history(status)");
  sql("CREATE TRIGGER remember AFTER UPDATE ON job_outputs BEGIN INSERT INTO history VALUES(new.status); END");
  fs::create_directory(image);
  EXPECT_EQ(upload(host, kPassword), "Failed: Reading image");

  // The simulator names a machine after its folder, and insists on these files.
  writeFile(image / "TLX-Machine-11-Job-1.vmx", text::cat("displayname = \"", machine, "\"\r\n"));
  writeFile(image / (machine + ".nvram"), "");
  writeFile(image / "vmware.log", "");
  writeFile(image / "a disk.vmdk", disk);
  EXPECT_EQ(upload(host, "wrong"), "Failed: Creating folder");

  ASSERT_EQ(upload(host, kPassword), "Completed") << readFile(uploadLog);
  EXPECT_THAT(sql("SELECT status FROM history"),
              ContainsRegex("\nCreating folder\n.*\nCopying ./4 100%\n.*Registering\nPowering on\nCompleted$"));
  EXPECT_LE(std::stoi(sql("SELECT count(*) FROM history WHERE status GLOB '*%'")), 5);
  EXPECT_THAT(installation.run({"qmsh", "print", "joboutputs", "--jobid=1", "--progress"}).output,
              HasSubstr("Completed"));
  EXPECT_TRUE(download(host, machine + "/a%20disk.vmdk") == disk);
  EXPECT_THAT(readFile(uploadLog), Not(HasSubstr(kPassword)));

  // Only a machine that runs already is found and yet refuses to start.
  EXPECT_EQ(onHost("power-on-vm", host, {machine}).status, 255);
  EXPECT_EQ(toolLog(), "Power On VM Failed \n");
}

TEST_F(Scripts, AHostIsAddedToVCenter) {
  const Captured result = registerHost(simulator("vcenter"), simulator("esx"));
  EXPECT_EQ(result.status, 0) << result.errors;
  const fs::path log = paths::installed("logs/vcenter-esx.log");
  EXPECT_THAT(readFile(log), HasSubstr("Add Host to Cluster in vCenter - OK"));
  EXPECT_EQ(fs::status(log).permissions(), fs::perms{0640});
}

TEST_F(Scripts, OnlyAVerifiedHostIsVouchedFor) {
  const std::string vCenter = scriptedServer("It already exists.");
  const std::string host = simulator("esx");
  const std::string unnamed = misnamed(host);
  const std::string fingerprint =
      capture({.arguments = {"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", certificate}}).output;
  for (const auto& [name, thumbprint] : {std::pair{host, text::words(fingerprint, "=\n").back()}, {unnamed, ""}}) {
    EXPECT_THAT(registerHost(vCenter, name).errors, HasSubstr("ESX Host is already registered to vCenter"));
    EXPECT_THAT(requests(), HasSubstr(text::cat("<spec><hostName>", name, "</hostName><sslThumbprint>", thumbprint,
                                                "</sslThumbprint><userName>admin</userName><password>0ther</password>"
                                                "<force>true</force></spec><asConnected>true<")));
  }
  // The name was refused for the certificate, not for leading nowhere.
  EXPECT_THAT(readFile(paths::installed("logs/vcenter-esx.log")), HasSubstr("hostname mismatch"));
}

}  // namespace
