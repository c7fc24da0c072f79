#include <gmock/gmock.h>

#include "common/paths.h"
#include "private_network.h"
#include "support/machine_service.h"

namespace {

namespace fs = std::filesystem;
using testing::StartsWith;

constexpr int kAgentPort = 40620;
constexpr char kRequestFailed[] = "Server: xmlrpc request failed. | ";

struct Credentials {
  std::string certificate;
  std::string key;
};

/// Without an issuer, a CA.
Credentials issue(const Credentials& made, const std::string& name, const Credentials* issuer = nullptr) {
  fs::create_directories(fs::path(made.key).parent_path());
  Command openssl{{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-noenc", "-subj",
                   "/CN=" + name, "-out", made.certificate, "-keyout", made.key}};
  if (issuer) openssl.arguments.insert(openssl.arguments.end(), {"-CA", issuer->certificate, "-CAkey", issuer->key});
  const Captured result = capture(openssl);
  EXPECT_EQ(result.status, 0) << result.errors;
  return made;
}

class Nodes : PrivateNetwork, public MachineServiceTest {
 protected:
  Nodes() {
    issue({certs / "service.pem", certs / "private/service.key"}, "service", &ours);
    setAddress("127.0.0.1");
    writeFile(folder / "calls", "");
    writeFile(
        folder / "reply",
        R"({"sysname": "Linux", "nodename": "web", "release": "6.1", "version": "#1", "machine": "i686", "x": 1})");
  }

  void startAgent(const Credentials& issuer) {
    const Credentials own = issue({folder / "agent.pem", folder / "agent.key"}, "another-host", &issuer);
    agent.emplace(Command{{"/usr/bin/python3", sourcePath("tests/service/nodes/agent.py"), own.certificate, own.key,
                           ours.certificate, folder.path()}});
    ASSERT_TRUE(eventually([] { return isBound("tcp", kAgentPort); }));
  }

  void setAddress(const std::string& ip) const { sql("UPDATE interfaces SET ip_addr = '" + ip + "'"); }
  std::string askStatus() { return answer(service.nodeStatus(kAdmin, web, status)); }
  std::string control(const char* identity, int command) {
    qmt__nodeControlResponse response{};
    return answer(service.nodeControl(identity, web, command, response));
  }

  const fs::path certs = paths::installed("var/certs");
  const Credentials ours = issue({certs / "ca-cert.pem", folder / "ca.key"}, "ours");
  const int web = newMachine("web", "2:0:0:0:0:1");
  std::optional<ChildProcess> agent;
  qmt__nodeStatusResponse status{};
};

TEST_F(Nodes, StatusAndControlReachTheAgent) {
  startAgent(ours);
  ASSERT_EQ(askStatus(), kOk);
  const t__nodeStatus& node = status.uname;
  EXPECT_EQ(text::cat(node.sysname, ' ', node.nodename, ' ', node.release, ' ', node.version, ' ', node.machine),
            "Linux web 6.1 #1 i686");

  const char* ann = addUser("ann", {QMPrivilege::MachineControl});
  EXPECT_EQ(control(ann, Reboot), kOk);
  EXPECT_EQ(control(ann, PowerOff), kOk);
  EXPECT_EQ(control(ann, PowerOn), "Client: Bad request parameter. | Invalid control command (2). ");
  EXPECT_EQ(control(addUser("bob", {QMPrivilege::MachineData}), Reboot), kForbidden);
  allowOthers("machines", web, 0);
  EXPECT_EQ(control(ann, Reboot), kForbidden);
  EXPECT_EQ(readFile(folder / "calls"), "nqa.node.uname\nnqa.node.reboot\nnqa.node.poweroff\n");
}

TEST_F(Nodes, AnAgentThatIsAbsentOrAnswersBadlyGivesAFault) {
  EXPECT_THAT(askStatus(), StartsWith(kRequestFailed));
  startAgent(ours);
  for (const char* reply : {R"("text")", R"({"sysname": "Linux"})", R"({"sysname": 1})"}) {
    writeFile(folder / "reply", reply);
    EXPECT_EQ(askStatus(), "Server: xmlrpc cleanup failed. | Malformed client identification response.") << reply;
  }
  writeFile(folder / "reply", "what the agent cannot read");
  EXPECT_THAT(control(kAdmin, Reboot), StartsWith(kRequestFailed));
}

TEST_F(Nodes, AnAgentOfAForeignCAIsToldNothing) {
  startAgent(issue({folder / "foreign.pem", folder / "foreign.key"}, "foreign"));
  EXPECT_THAT(control(kAdmin, Reboot), AllOf(StartsWith(kRequestFailed), testing::HasSubstr("certificate")));
  EXPECT_EQ(readFile(folder / "calls"), "");
}

TEST_F(Nodes, OnlyAnIPAddressIsCalled) {
  for (const char* address : {"", "localhost", "127.0.0.1:40620/RPC2#"}) {
    setAddress(address);
    EXPECT_EQ(askStatus(),
              text::cat("Server: Machine (id = ", web, ") is currently unavailable. | No IP address is registered."));
  }
}

}  // namespace
