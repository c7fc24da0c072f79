/*
 * Lets the service ask a node agent for its status and send it control commands over a private
 * network. The fixture registers one machine at the loopback address, and each test decides
 * whether and how the agent starts. Tests check the answer and, where it matters, the agent's
 * record of calls, which shows what really reached it.
 */
#include <gmock/gmock.h>

#include "node_agent.h"
#include "private_network.h"
#include "support/machine_service.h"

namespace {

using testing::StartsWith;

constexpr char kRequestFailed[] = "Server: xmlrpc request failed. | ";

// Bases are built in the order listed, so the network is in place before the service fixture
// starts and outlives it.
class Nodes : PrivateNetwork, public MachineServiceTest {
 protected:
  // The member web is registered before this body runs; an UPDATE any earlier would find no
  // interface to change.
  Nodes() { setAddress("127.0.0.1"); }

  void setAddress(const std::string& ip) const { sql("UPDATE interfaces SET ip_addr = '" + ip + "'"); }
  std::string askStatus() { return answer(service.nodeStatus(kAdmin, web, status)); }
  std::string control(const char* identity, int command) {
    qmt__nodeControlResponse response{};
    return answer(service.nodeControl(identity, web, command, response));
  }

  const int web = newMachine("web", "2:0:0:0:0:1");
  NodeAgent agent;
  qmt__nodeStatusResponse status{};
};

TEST_F(Nodes, StatusAndControlReachTheAgent) {
  agent.start();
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
  // The invalid command and the two forbidden ones are absent, so they were stopped before the
  // agent was called.
  EXPECT_EQ(agent.calls(), "nqa.node.uname\nnqa.node.reboot\nnqa.node.poweroff\n");
}

TEST_F(Nodes, AnAgentThatIsAbsentOrAnswersBadlyGivesAFault) {
  EXPECT_THAT(askStatus(), StartsWith(kRequestFailed));
  agent.start();
  // A plain string, a record without most fields and a field of the wrong type must all end in the
  // same fault.
  for (const char* reply : {R"("text")", R"({"sysname": "Linux"})", R"({"sysname": 1})"}) {
    agent.setReply(reply);
    EXPECT_EQ(askStatus(), "Server: xmlrpc cleanup failed. | Malformed client identification response.") << reply;
  }
  agent.setReply("what the agent cannot read");
  EXPECT_THAT(control(kAdmin, Reboot), StartsWith(kRequestFailed));
}

TEST_F(Nodes, AnAgentOfAForeignCAIsToldNothing) {
  agent.startAsStranger();
  EXPECT_THAT(control(kAdmin, Reboot), AllOf(StartsWith(kRequestFailed), testing::HasSubstr("certificate")));
  // The connection fails at the certificate, before the command is sent.
  EXPECT_EQ(agent.calls(), "");
}

TEST_F(Nodes, OnlyAnIPAddressIsCalled) {
  // A host name, or an address with a port and path behind it, is treated as if no address were
  // registered.
  for (const char* address : {"", "localhost", "127.0.0.1:40620/RPC2#"}) {
    setAddress(address);
    EXPECT_EQ(askStatus(),
              text::cat("Server: Machine (id = ", web, ") is currently unavailable. | No IP address is registered."));
  }
}

}  // namespace
