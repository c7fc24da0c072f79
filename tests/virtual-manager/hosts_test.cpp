// The commands that act on hosts. Statuses are the low bytes of the library's codes.
#include "virtual-manager/fixture.h"

namespace {

using testing::ContainsRegex;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

class Hosts : public VirtualManagerTest {
 protected:
  Captured upload(const std::string& host, const std::string& datastore, const std::string& to,
                  const std::string& file = "certificate.pem") const {
    return onHost("upload", host, {"ha-datacenter", datastore, to, folder.path(), file});
  }

  int addHost(const std::string& vCenter, const std::string& datacenter, const std::string& cluster,
              const std::string& host, const std::string& password = kPassword) const {
    return qmvm({"addtovcenter", vCenter, datacenter, cluster, "root", password, host, "admin", "pw", "", "true"})
        .status;
  }
};

TEST_F(Hosts, ALoginNeedsThePasswordATrustedCertificateAndTheRightName) {
  const std::string host = simulator("esx");
  EXPECT_EQ(onHost("try-login", host).status, 0);
  EXPECT_EQ(qmvm({"try-login", host, "root", "passwd-from-line", "wrong"}).status, 1003 % 256);
  EXPECT_THAT(toolLog(), ContainsRegex("^Try Login Failed: Login failed - [^\n]+\n$"));

  const auto expectRefused = [&](const std::string& address) {
    const Captured login = onHost("try-login", address);
    EXPECT_EQ(login.status, 1004 % 256);
    EXPECT_EQ(login.output, "Retrieve call failed\nDestructing the ViManager\n");
    EXPECT_THAT(login.errors, HasSubstr("certificate"));
    EXPECT_EQ(upload(address, "LocalDS_0", "vm").status, 1001 % 256);
    EXPECT_THAT(toolLog(), HasSubstr("certificate"));
  };
  expectRefused(misnamed(host));
  const ScopedVariable untrusting("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
  expectRefused(host);
}

TEST_F(Hosts, AFileArrivesUnderItsOwnNameAndTheTraceHidesTheCredentials) {
  const std::string host = simulator("esx");
  writeFile(folder / "a b?#%2F.txt", "contents");
  ASSERT_EQ(onHost("mkdir", host, {"unknown", "missing", "vm"}).status, 1000 % 256);
  EXPECT_THAT(toolLog(), EndsWith("\nmkdir: problem in creating a directory.\n"));
  ASSERT_EQ(onHost("mkdir", host, {"ha-datacenter", "LocalDS_0", "my vms/é"}).status, 0) << toolLog();

  const Captured result = upload(host, "LocalDS_0", "my vms/é", "a b?#%2F.txt");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.output, HasSubstr("progress_callback: 100.00%\nqmvm_vimanager::uploadFile: Upload Success\n"));
  EXPECT_THAT(result.errors, HasSubstr("> PUT /folder/my%20vms/"));
  EXPECT_THAT(result.errors, Not(HasSubstr("Basic")));
  EXPECT_EQ(download(host, "my%20vms/%C3%A9/a%20b%3F%23%252F.txt"), "contents");
}

TEST_F(Hosts, AnUploadThatStoresNothingFails) {
  const std::string host = scriptedServer("success");
  EXPECT_EQ(upload(host, "ds", "201").status, 0);
  for (const char* httpStatus : {"307", "401", "404"}) {
    EXPECT_EQ(upload(host, "ds", httpStatus).status, 1001 % 256) << httpStatus;
    EXPECT_EQ(toolLog(), "upload: uploadFile - curl upload HTTP response code said error\n");
  }
  EXPECT_EQ(upload(host, "ds", "201", "missing").status, 1001 % 256);
  EXPECT_EQ(toolLog(), "upload: uploadFile - curl upload No such file or directory\n");
  EXPECT_EQ(upload(host, std::string(3000, ' '), "201").status, 1);
  EXPECT_THAT(toolLog(), EndsWith("' - An unknown error occured.\n"));
}

TEST_F(Hosts, ARegistrationCountsOnlyOnceItsTaskHasSucceeded) {
  EXPECT_EQ(onHost("register", scriptedServer("success"), {"ds", "a/b.vmx"}).status, 0);
  EXPECT_THAT(requests(), HasSubstr("<path>[ds] a/b.vmx</path><asTemplate>false</asTemplate><pool "));
  EXPECT_EQ(onHost("register", scriptedServer("vanish"), {"ds", "a/b.vmx"}).status, 1002 % 256);
  EXPECT_EQ(onHost("register", scriptedServer("No\nroom."), {"ds", "a/b.vmx"}).status, 1002 % 256);
  EXPECT_EQ(toolLog(),
            "Register VM Failed : Registration failed  - No room.\nREGISTER VM - problem while registering VM.\n");
}

TEST_F(Hosts, DatacentersAndClustersAreCreatedOnlyWhenMissing) {
  const std::string vCenter = simulator("vcenter");
  EXPECT_EQ(addHost(vCenter, "Süd", "web", "esx1"), 0);
  EXPECT_THAT(toolLog(), HasSubstr("Datacenter creation success\nCreated Cluster in vCenter - OK \n"));
  EXPECT_EQ(addHost(vCenter, "Süd", "web", "esx2"), 0);
  EXPECT_THAT(toolLog(), HasSubstr("login to vCenter\nSuccessfully installed vCenter agent on ESX host \n"));
  EXPECT_EQ(addHost(vCenter, "DC0", "", "esx3"), 0);
  EXPECT_THAT(toolLog(), HasSubstr("Add Host to Datacenter in vCenter - OK \n "));
  EXPECT_EQ(addHost(vCenter, "DC0", "esx3", "esx4"), 1);
  EXPECT_THAT(toolLog(), HasSubstr("A server side non-cluster type object"));
  EXPECT_EQ(addHost(vCenter, "DC0", "", "esx5", "wrong"), 1);
  EXPECT_THAT(toolLog(),
              ContainsRegex("registration : Login failed - .+--for vCenter\nAdd ESX host to vCenter Failed \n"));
}

TEST_F(Hosts, AKnownHostIsToldFromAFailure) {
  EXPECT_EQ(addHost(scriptedServer("The name 'esx' already exists."), "DC", "web", "esx"), 2);
  EXPECT_THAT(toolLog(),
              EndsWith("Fault Message:The name 'esx' already exists.\nESX Host is already registered to vCenter\n"));
  EXPECT_THAT(requests(), HasSubstr("<spec><vmSwapPlacement>vmDirectory</vmSwapPlacement><drsConfig><enabled>false<"));
  EXPECT_THAT(requests(), HasSubstr("<Logout>"));
  EXPECT_EQ(addHost(scriptedServer("Unreachable."), "DC", "", "esx"), 1);
  EXPECT_THAT(toolLog(), HasSubstr("Failed to install vCenter agent on ESX host: Unreachable.\n"));
}

}  // namespace
