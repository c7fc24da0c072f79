#include <gmock/gmock.h>
#include <sys/syscall.h>

#include <csignal>
#include <sstream>

#include "private_network.h"
#include "service/nodes/dhcp_hosts.h"
#include "support/machine_service.h"
#include "support/process_state.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr int kPort = 21308;
/// Its first byte is zero.
constexpr char kSecret[] = "AAECAwQFBgcICQoLDA0ODw==";
constexpr char kMac[] = "02:00:00:00:00:01";
constexpr char kOtherMac[] = "2:0:0:0:0:A";

class Dhcp : PrivateNetwork, public MachineServiceTest {
 protected:
  Dhcp() {
    installation.configure("qmdhcp.omapi-port", "not a number");
    writeFile(folder / "leases", "");
  }

  void configureKey(const char* secret = kSecret) {
    installation.configure("qmdhcp.omapi-key", "ours");
    installation.configure("qmdhcp.omapi-secret", secret);
  }

  void startServer(const char* group = "DizedaredPNodes", const char* demand = "omapi-key ours;") {
    const auto program = sourcePath("build/peers/usr/sbin/dhcpd");
    // An assertion would only leave this function, and the test would then wait for ever for the server.
    if (!exists(program)) throw std::runtime_error("scripts/build unpacks " + program.string());
    writeFile(folder / "dhcpd.conf",
              text::cat("omapi-port ", kPort, "; key ours { algorithm hmac-md5; secret \"", kSecret, "\"; }; ", demand,
                        " subnet 192.0.2.0 netmask 255.255.255.0 {} group ", group, " {}\n"));
    server.emplace(Command{
        {program, "-4", "-f", "-q", "--no-pid", "-cf", folder / "dhcpd.conf", "-lf", folder / "leases", "nodes"}});
    ASSERT_TRUE(eventually([] { return isBound("tcp", kPort); }));
  }

  /// The names that the server has for our two addresses.
  static std::string hosts() {
    const Captured result = capture({{"/usr/bin/python3", sourcePath("tests/service/nodes/hosts.py"),
                                      std::to_string(kPort), "ours", kSecret, kMac, kOtherMac}});
    return result.output + result.errors;
  }

  /// Whether the server waits in its select with no connection open: of the sockets on its port, the network
  /// namespace has only the one that listens. One stopped before it has closed the service's last connection may
  /// take the next one otherwise than a silent server would.
  bool serverIsIdle() const {
    constexpr std::string_view kListening = "0A";
    std::istringstream sockets(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(sockets, line);
    for (std::string slot, local, remote, state; sockets >> slot >> local >> remote >> state;) {
      std::getline(sockets, line);
      if (local.ends_with(text::format(":%04X", kPort)) && state != kListening) return false;
    }
    return !threadsWaitingIn(server->pid(), SYS_pselect6).empty() ||
           !threadsWaitingIn(server->pid(), SYS_select).empty();
  }

  std::optional<ChildProcess> server;
};

TEST_F(Dhcp, NewMachinesGetEntriesAlsoAfterARestartOfTheServer) {
  configureKey();
  startServer();
  const int web = newMachine("web", kMac);
  EXPECT_EQ(hosts(), "machine-00001\n-\n");
  EXPECT_THAT(readFile(folder / "leases"), HasSubstr("group \"DizedaredPNodes\";"));

  server->stop(SIGTERM);
  startServer();
  newMachine("db", kOtherMac);
  EXPECT_EQ(hosts(), "machine-00001\nmachine-00002\n");
  EXPECT_THAT(daemonLog(), Not(HasSubstr("failed")));

  removeDhcpHost(web);
  EXPECT_EQ(hosts(), "-\nmachine-00002\n");
}

TEST_F(Dhcp, WithoutAKeyThereIsNoAuthentication) {
  startServer("DizedaredPNodes", "");
  newMachine("web", kMac);
  EXPECT_EQ(hosts(), "machine-00001\n-\n");
  EXPECT_THAT(daemonLog(), HasSubstr("qmdhcp.omapi-secret not specified, turning off authentication\n"));
}

TEST_F(Dhcp, AMachineIsStoredThoughTheServerIsAbsentRefusesOrIsSilent) {
  configureKey();
  EXPECT_GT(newMachine("absent", kMac), 0);
  EXPECT_THAT(daemonLog(), HasSubstr("dhcpctl_connect failed (184) :Connection refused\n"));

  startServer("AnotherGroup");
  EXPECT_GT(newMachine("refused", kOtherMac), 0);
  EXPECT_THAT(daemonLog(), HasSubstr("Adding host server failed (241): "));

  ASSERT_TRUE(eventually([&] { return serverIsIdle(); }));
  ::kill(server->pid(), SIGSTOP);
  ASSERT_TRUE(eventually([&] { return isStopped(server->pid()); }));
  EXPECT_GT(newMachine("silent", "2:0:0:0:0:3"), 0);
  // A server that dies while the service waits resets the connection that its listener holds: nothing in the test
  // ends it before this point, so that would be something else on the machine.
  EXPECT_TRUE(isStopped(server->pid())) << "the stopped server was ended while the service waited";
  EXPECT_THAT(daemonLog(), HasSubstr("dhcpctl_connect failed (184) :timed out\n"));
  server->stop(SIGKILL);
}

TEST_F(Dhcp, AWrongSecretIsReportedButNotShown) {
  configureKey("d3Jvbmc=");
  startServer();
  newMachine("web", kMac);
  EXPECT_EQ(hosts(), "-\n-\n");
  EXPECT_THAT(daemonLog(),
              AllOf(HasSubstr("(241): invalid key\n"), Not(HasSubstr("d3Jvbmc")), Not(HasSubstr("wrong"))));
}

}  // namespace
