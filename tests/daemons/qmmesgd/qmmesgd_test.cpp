/*
 * Starts the qmmesgd daemon on a fresh repository and checks how it answers SOAP calls about
 * machines, jobs, stored data and PXE files. Most tests go through gSOAP stubs; some post XML with
 * curl or use a Python client, to try requests in forms the stubs would not send. The fixture
 * seeds its rows before it starts the daemon, and test and daemon then share that database: a test
 * changes rows with sql(), makes a call, and compares the answer with the rows, the log or the
 * files left behind.
 */
#include <gmock/gmock.h>

#include <fstream>

#include "common/paths.h"
#include "common/text.h"
#include "messageStub.h"
#include "service/schema/fault_detail.h"
#include "support/installation.h"
#include "support/repository.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// One address in two spellings: the interfaces row holds the colon form, while directories and PXE
// files are named after the dashed one. Its letters are lower case, so that the upper-case
// spelling in the first test makes a difference.
constexpr char kMac[] = "52:54:00:12:ab:ef";
constexpr char kDashedMac[] = "52-54-00-12-ab-ef";

/// The real daemon, and machine 3, whose active jobs are 11 and 12.
class Messages : public RepositoryTest {
 protected:
  Messages() : RepositoryTest(newRepository()) {
    // The handle is let go before the repository is opened again. repo holds only the raw pointer,
    // so it has to be set after owner.
    owner.reset();
    owner = Repo::open("test", paths::repository(), errmsg, Patience::Work);
    repo = owner.get();
    sql("INSERT INTO families(id, os) VALUES (5, 'CENTOS5.4')");
    sql("INSERT INTO recipes(id, name, family_id, folder) VALUES (7, 'web', 5, 1)");
    sql(text::cat("INSERT INTO interfaces(id, machine, name, mac_addr) VALUES (4, 3, 'pxe', '", kMac, "')"));
    // The values -1, 1 and 'url' differ from what a registration leaves (12, 0 and empty), so an
    // untouched row can be told from an updated one.
    sql("INSERT INTO machines(id, name, vrack, pxe_if, bmc_if, folder, status, current_job, flags, pln_url) "
        "VALUES (3, 'node', 1, 4, 4, 1, 'new', -1, 1, 'url')");
    // Job 13 has the highest id but lies in folder 3, which does not count as active. The tests
    // expect 12 as the current job, so taking the highest id of all would fail them.
    sql("INSERT INTO jobs(id, recipe, machine, folder) VALUES (11, 7, 3, 1), (12, 7, 3, 1), (13, 7, 3, 3)");

    // The variable is set only until the constructor ends, which is enough for this daemon to
    // inherit it. A daemon that a test starts later runs without it.
    const ScopedVariable artifacts("KTR_BASIC_DIRPATH", base.path());
    installation.start("qmmesgd", {"-v"});
  }

  // Frees what gSOAP allocated for the client, such as the copies made by soap_strdup. The members
  // still exist while this body runs.
  ~Messages() override { soap_end(&client); }

  /// "OK", an HTTP status, or who is to blame and the fault string.
  std::string call(auto stub, auto&&... arguments) {
    // The arguments are passed as lvalues, not forwarded, so that a caller may give a temporary
    // such as qmt__mesgResponse() where the stub takes a reference to the response.
    const int code = stub(&client, endpoint.c_str(), nullptr, arguments...);
    if (code == SOAP_OK) return "OK";
    if (code != SOAP_CLI_FAULT && code != SOAP_SVR_FAULT) return std::to_string(code);
    return text::cat(code == SOAP_CLI_FAULT ? "Client: " : "Server: ", soap_fault_string(&client));
  }

  /// Each entry is an IP and a MAC address. A success is shown as its status and id.
  std::string registerMachine(int job, int machine, const std::vector<std::pair<const char*, const char*>>& entries) {
    std::vector<t__InterfaceInfo> items(entries.size());
    for (auto item = items.begin(); const auto& [ip, mac] : entries) {
      // soap_strdup gives null for null, so an entry can leave out either address.
      item->ipAddr = soap_strdup(&client, ip);
      item++->macAddr = soap_strdup(&client, mac);
    }
    // The list borrows the storage of items, which must therefore stay alive and unresized until
    // the call is over.
    ArrayOfInterfaceInfo list;
    list.__ptr = items.data();
    list.__size = static_cast<int>(items.size());
    qmt__registerNodeResponse response;
    const std::string answer = call(soap_call_qmt__registerMachine, job, machine, &list, response);
    return answer == "OK" ? text::cat(response.status, ' ', response.id) : answer;
  }

  std::string machineState() const {
    // There is no join condition: the fixture has one machine and one interface, so the product is
    // one row. A second row in either table would multiply the result.
    return sql("SELECT status, current_job, m.flags, pln_url, ip_addr FROM machines m, interfaces");
  }

  std::string post(const char* type, const char* subType, int object, const char* message = "done") {
    return call(soap_call_qmt__newMesg, type, subType, object, message, qmt__mesgResponse());
  }

  /// Reports job 12 as deployed, and returns the clean-up's report.
  std::string finish() {
    EXPECT_EQ(post("job.deployment", "finish", 12), "OK");
    const std::string log = installation.logOf("qmmesgd");
    // The log grows with each call, so the last report is the one wanted. 24 is the length of the
    // text searched for, and the report ends at the first line break.
    return text::split(log.substr(log.rfind("cleanupBuildArtifacts - ") + 24), '\n').front();
  }

  /// The answer, with its HTTP header, to a request that is written by hand.
  std::string postXml(std::string_view body) const {
    // The prefixes e and m differ from the SOAP-ENV and qmt seen in the replies, so the daemon has
    // to go by namespace and not by prefix.
    const std::string envelope =
        text::cat("<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/' xmlns:m='urn:dizedared:message'>",
                  "<e:Body>", body, "</e:Body></e:Envelope>");
    return capture({{"curl", "-si", "--noproxy", "*", "-HContent-Type:text/xml", "-d", envelope, endpoint}}).output;
  }

  const TemporaryDirectory base;
  Installation installation;
  // Members are initialised in the order of their declaration, so this has to come after
  // installation, whose port it reads.
  const std::string endpoint = text::cat("http://127.0.0.1:", installation.messagePort);
  soap client;
};

TEST_F(Messages, AMachineRegistersByItsPxeInterfaceAndItsJobIsDeployedOnce) {
  // No entry has both an IP address and the PXE interface's MAC address: the first lacks the one,
  // the second the other, and the third ends in ee instead of ef. The machine must stay as it was.
  EXPECT_EQ(registerMachine(12, 3, {{nullptr, kMac}, {"10.0.0.1", nullptr}, {"10.0.0.2", "52:54:00:12:ab:ee"}}),
            "1000 -1");
  EXPECT_EQ(machineState(), "new|-1|1|url|");

  for (const char* mac : {kDashedMac, "52-54-00-12-AB-EF"}) {
    EXPECT_EQ(registerMachine(12, 3, {{"10.0.0.7", mac}, {"10.0.0.8", "52:54:00:00:00:01"}}), "400 3");
    EXPECT_EQ(machineState(), "up|12|0||10.0.0.7");
    // Both rounds expect this single row: the second registration of the same job must not record
    // another deployment.
    EXPECT_EQ(sql("SELECT type, desc, object, newval, user FROM actions WHERE type LIKE 'job.%'"),
              "job.deployment|finish|12|Server Build 12deployed|qmmesd");
  }

  // An empty address, unlike a null one, is accepted and marks the machine as down. Job 12 stays
  // current although 11 is named, whereas with a real address job 11 is refused.
  EXPECT_EQ(registerMachine(11, 3, {{"", kMac}}), "400 3");
  EXPECT_EQ(machineState(), "down|12|0||");
}

TEST_F(Messages, AClaimedArraySizeDoesNotFloodTheLog) {
  EXPECT_THAT(postXml("<m:registerMachine xmlns:c='http://schemas.xmlsoap.org/soap/encoding/' "
                      "xmlns:t='urn:dizedared:types'><jobID>12</jobID><MachineID>3</MachineID>"
                      "<ifInfo c:arrayType='t:InterfaceInfo[99999]'><item/></ifInfo></m:registerMachine>"),
              HasSubstr("<status>1000</status>"));
  const std::string log = installation.logOf("qmmesgd");
  // The request claims 99999 elements but sends one. Even one byte of log for each claimed element
  // would exceed this limit.
  ASSERT_LT(log.size(), 10'000U);
  EXPECT_THAT(log, HasSubstr("Invalid (NULL) IP address specified"));
}

TEST_F(Messages, ARefusedRegistrationSaysWhy) {
  // Each call mends what the previous one was refused for, which pins the order of the checks:
  // job, machine, interfaces, then the lookup in the repository.
  EXPECT_EQ(registerMachine(0, 0, {}), "Client: Invalid job ID specified");
  EXPECT_EQ(registerMachine(12, 0, {}), "Client: Invalid machine ID specified");
  EXPECT_EQ(registerMachine(12, 3, {}), "Client: Invalid interface details specified");
  EXPECT_EQ(registerMachine(12, 9, {{"10.0.0.7", kMac}}), "Client: No such machine found.");
  // The row still says current_job = -1, so the 12 in this fault must come from the machine's
  // active jobs.
  EXPECT_EQ(registerMachine(11, 3, {{"10.0.0.7", kMac}}),
            "Client: This is not the current job for this node (job = 12: registerjob = 11).");
  EXPECT_EQ(machineState(), "new|-1|1|url|");

  sql("UPDATE machines SET vrack = 99");
  EXPECT_THAT(registerMachine(12, 3, {{"10.0.0.7", kMac}}), StartsWith("Server: Failed to update machine recordInv"));
  // The damage adds up from here on: the bad vrack stays while the interfaces and then the active
  // jobs go. Each expected fault thus shows which check comes first.
  sql("DELETE FROM interfaces");
  EXPECT_EQ(registerMachine(12, 3, {{"10.0.0.7", ""}}), "Server: Failed to find PXE interface machine record");
  sql("UPDATE jobs SET folder = 3");
  EXPECT_EQ(registerMachine(12, 3, {{"", kMac}}), "Client: Machine (id = 3) has no jobs built for it.");
}

TEST_F(Messages, TheSameJobAgainLosesItsChangesOnlyIfItIsLinuxInMemory) {
  sql("INSERT INTO settings2(key, targetname, actiontypeid, rankid, jobid, folder) "
      "VALUES ('job.build.type', 'type', 1, 1, 12, 1)");
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"CENTOS5.4", "pxe+ram", "0|"}, {"linux", "", "0|"},         {"CENTOS5.4", "disk", "1|url"},
      {"WIN7.0_pro", "", "1|url"},    {"unheard of", "", "1|url"},
  };
  for (const auto& [os, buildType, expected] : cases) {
    sql(text::cat("UPDATE families SET os = '", os, '\''));
    sql(text::cat("UPDATE settings2 SET targetcontents = '", buildType, "' WHERE jobid = 12"));
    // Setting current_job to 12 beforehand makes the registration a repeat. Flags and URL are put
    // back each time, so "1|url" means that they were kept and "0|" that they were cleared.
    sql("UPDATE machines SET current_job = 12, flags = 1, pln_url = 'url'");
    EXPECT_EQ(registerMachine(12, 3, {{"10.0.0.7", kMac}}), "400 3");
    EXPECT_EQ(sql("SELECT flags, pln_url FROM machines"), expected) << os << ' ' << buildType;
  }
}

TEST_F(Messages, BecomeActionsEvenIfTheCleanUpFails) {
  sql("DELETE FROM actions");
  EXPECT_EQ(post(nullptr, nullptr, -4, nullptr), "OK");
  // The subtype is compared by case: "Finish" is merely recorded, so the unknown job 99 does no
  // harm, while "finish" starts the clean-up and fails on it.
  EXPECT_EQ(post("job.deployment", "Finish", 99), "OK");
  EXPECT_THAT(post("job.deployment", "finish", 99), StartsWith("Server: cleanupBuildArtifacts - "));
  EXPECT_THAT(faultDetail(&client), testing::EndsWith(": No such job ID"));
  installation.start("qmmesgd");
  EXPECT_EQ(post("job.deployment", "finish", 12),
            "Server: cleanupBuildArtifacts - Env variable KTR_BASIC_DIRPATH is not set.");
  // The rows of the two failed clean-ups are here too, so a message is recorded whether or not its
  // clean-up succeeds. Null texts read back as empty.
  EXPECT_EQ(sql("SELECT desc, object, newval, user FROM actions"),
            "|-4||qmmesd\nFinish|99|done|qmmesd\nfinish|99|done|qmmesd\nfinish|12|done|qmmesd");
}

TEST_F(Messages, AFinishedDeploymentRemovesItsOwnFilesAndNeverTheBaseDirectory) {
  const fs::path autoinstall = base / "autoinst-sles11sp1-3.php";
  writeFile(autoinstall, "");
  fs::create_directories(base / kDashedMac / "inner");

  // Joined to the base directory, each of these would lead back to the base itself: an absolute
  // path replaces what it is joined to, and the last one steps into an existing directory and out
  // again.
  for (const char* mac : {"", ".", base.path().c_str(), "52-54-00-12-ab-ef/.."}) {
    sql(text::cat("UPDATE interfaces SET mac_addr = '", mac, '\''));
    EXPECT_THAT(finish(), AllOf(StartsWith("No such directory "), testing::EndsWith(" - noop - success"))) << mac;
  }
  sql(text::cat("UPDATE interfaces SET mac_addr = '", kMac, '\''));
  // For this family the clean-up succeeds but leaves the directory alone; the same call for
  // CENTOS5.4 below removes it with its contents.
  sql("UPDATE families SET os = 'linux'");
  EXPECT_EQ(finish(), "success");
  EXPECT_TRUE(fs::exists(base / kDashedMac / "inner"));

  sql("UPDATE families SET os = 'CENTOS5.4'");
  EXPECT_EQ(finish(), "success");
  EXPECT_FALSE(fs::exists(base / kDashedMac));

  sql("UPDATE families SET os = 'SLES11.0_sp1'");
  EXPECT_EQ(finish(), "success");
  // The first call removed the file, so the second finds nothing to do, which still counts as
  // success.
  EXPECT_EQ(finish(), "No such file " + autoinstall.string() + " - noop - success");
}

TEST_F(Messages, SavedJobDataComesBackDecoded) {
  const auto get = [&](const char* name, int job) {
    qmt__getJobDataResponse response;
    const std::string answer = call(soap_call_qmt__getJobData, name, job, response);
    return answer == "OK" ? std::string(text::orEmpty(response.data)) : answer;
  };
  // Characters outside the Base64 alphabet are skipped, and a single one left over holds six bits,
  // too few for a byte, and is dropped. In the long case V stands for 010101, so 40,000 of them
  // give 240,000 bits, or 30,000 bytes of 01010101, which is U.
  const std::pair<std::string, std::string> cases[] = {
      {"YW {\xff\nJj", "abc"}, {"YQ==", "a"}, {"YWJjZ", "abc"},
      {"YQBi", "a"},           {"", ""},      {std::string(40'000, 'V'), std::string(30'000, 'U')},
  };
  for (int index = 0; const auto& [encoded, plain] : cases) {
    const std::string name = text::cat("item", index++);
    EXPECT_EQ(call(soap_call_qmt__saveJobData, name.c_str(), 12, encoded.c_str(), qmt__saveJobDataResponse()), "OK");
    EXPECT_EQ(get(name.c_str(), 12), plain);
  }
  // The name exists for job 12 only: settings are looked up by name and job together.
  EXPECT_EQ(get("item0", 11), "Server: No settings");
  EXPECT_EQ(get(nullptr, 12), "Server: No settings");
  EXPECT_THAT(postXml("<m:saveJobData><name>a</name><jobID>12</jobID></m:saveJobData>"),
              AllOf(StartsWith("HTTP/1.1 400"), HasSubstr("<faultstring>HTTP Error: 400 Bad Request</faultstring>")));
}

TEST_F(Messages, ThePxeFileIsReplacedWholeOrNotAtAll) {
  const fs::path active = paths::boot("pxelinux.cfg/01-52-54-00-12-ab-ef");
  const std::string prepared = paths::boot("pxelinux.cfg/.01-52-54-00-12-ab-ef.");
  writeFile(active, "before");
  writeFile(prepared + "local", "localboot");
  fs::create_directory(prepared + "folder");
  // This file exists, so the refusal of "folder/secret" below comes from the slash in the mode and
  // not from a missing file.
  writeFile(prepared + "folder/secret", "secret");

  qmt__setPXEConfigResponse response;
  const auto set = [&](int machine, const char* mode) {
    return call(soap_call_qmt__setPXEConfig, machine, mode, response);
  };
  EXPECT_EQ(set(0, nullptr), "Client: Invalid machineID");
  EXPECT_EQ(set(3, nullptr), "Client: Invalid (NULL) PXE config");
  EXPECT_EQ(set(9, "local"), "Client: No data found for machine (id = 9).");
  EXPECT_EQ(set(3, "other"), "Client: Boot mode doesn't exist");
  EXPECT_EQ(set(3, "folder/secret"), "Client: Boot mode doesn't exist");
  EXPECT_EQ(set(3, "folder"), "Client: Can't open PXE file");

  // Opened before the change and read after it, this stream must still give the old text. It would
  // not if the daemon wrote into the existing file instead of putting a new one in its place.
  std::ifstream reader(active);
  ASSERT_EQ(set(3, "local"), "OK");
  EXPECT_EQ(text::cat(response.status, ' ', response.machineID, ' ', response.pxecfg), "-1 3 local");
  EXPECT_EQ(readFile(active), "localboot");
  EXPECT_EQ(fs::status(active).permissions(), fs::perms(0644));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "before");
  // The three are the active file, the prepared one and the folder: the prepared file is kept and
  // no temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(active.parent_path()), {}), 3);
}

TEST_F(Messages, ACallerWithoutOurBindingIsUnderstood) {
  EXPECT_THAT(postXml("<m:getServerAddresses/>"),
              AllOf(HasSubstr("<qmt:getServerAddressesResponse><result>"),
                    HasSubstr(text::cat("<item>127.0.0.1:", installation.messagePort, "</item>"))));
  // The array element has another name, the fields come in another order and an unknown element is
  // mixed in; the registration must succeed all the same.
  EXPECT_THAT(
      postXml(text::cat("<m:registerMachine><ifInfo><nic><macAddr>", kMac, "</macAddr><ipAddr>10.0.0.7</ipAddr>",
                        "</nic></ifInfo><extra/><MachineID>3</MachineID><jobID>12</jobID></m:registerMachine>")),
      HasSubstr("<qmt:registerNodeResponse><status>400</status><id>3</id></"));
  // The number is 2 to the power of 32, one more than 32 bits can hold; it must be refused and not
  // wrap to 0.
  EXPECT_THAT(postXml("<m:newMesg><objID>4294967296</objID></m:newMesg>"), HasSubstr("SOAP-ENV:Client"));
  EXPECT_THAT(postXml("<m:other/>"), HasSubstr("Method 'm:other' not implemented"));
  EXPECT_THAT(capture({{"curl", "-si", "--noproxy", "*", "-d", "<foo/>", endpoint}}).output,
              AllOf(StartsWith("HTTP/1.1 500"), HasSubstr("<faultcode>SOAP-ENV:Client</faultcode>")));
}

TEST_F(Messages, AnIndependentClientNeedsOnlyTheInstalledWsdl) {
  writeFile(paths::boot("pxelinux.cfg/.01-52-54-00-12-ab-ef.local"), "LOCALBOOT 0\n");
  // create_service replaces the address in the WSDL by the port of this test's daemon. The three
  // arguments after the script arrive as sys.argv[1] to [3].
  const auto result = capture({.arguments = {"/usr/bin/python3", "-c", R"(
import sys, zeep
client = zeep.Client(sys.argv[1])
service = client.create_service(next(iter(client.wsdl.bindings)), sys.argv[2])
answer = service.registerMachine(12, 3, {"item": [{"ipAddr": "10.0.0.7", "macAddr": sys.argv[3]}]})
print(answer.status, answer.id, service.setPXEConfig(3, "local").pxecfg)
)",
                                             stagedPath("share/Mesg.wsdl"), endpoint, kMac},
                               .environment = {{"no_proxy", "127.0.0.1"}}});
  EXPECT_EQ(result.output, "400 3 local\n") << result.errors;
  EXPECT_EQ(machineState(), "up|12|0||10.0.0.7");
  EXPECT_EQ(readFile(paths::boot("pxelinux.cfg/01-52-54-00-12-ab-ef")), "LOCALBOOT 0\n");
}

}  // namespace
