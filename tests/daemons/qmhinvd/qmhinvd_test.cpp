#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include "common/paths.h"
#include "common/text.h"
#include "daemons/qmhinvd/inventory.h"
#include "support/programs.h"
#include "support/service.h"

using testing::Each;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr char kMac[] = "52:54:00:12:ab:ef";

std::string inventoryOf(std::string_view mac) {
  return text::cat("<QMHINV mac='", mac, "'><CPU><DEV v='Acme' a='x86' m='i686' c='4'/><DEV/></CPU><PCI>",
                   "<DEV v='18086' d='0x100e' b='1' s='1f' f='2' c='20000'/><DEV v='2'/><DEV v='3'/>",
                   "</PCI><MEM mb='2048'/></QMHINV>");
}

TEST(Inventory, TakesOnlyAdjacentDevicesAndKeepsWhatPrecedesAFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"<QMHINV z='m' a='n'><CPU/><DEV/><DEV/><PCI><DEV/></PCI><CPU><DEV/></CPU></QMHINV>", "m 3 1 complete"},
      {"<QMHINV a='m'><CPU>\n <DEV/></CPU><PCI><DEV/> <DEV/></PCI></QMHINV>", "m 0 1"},
      {"<qmhinv a='m'><DEV/><CPU><DEV/></CPU><PCI><DEV/></PCI><MEM/><DEV/></qmhinv>", " 1 1"},
      {"<a><QMHINV a='m'/><QMHINV a='n'/><QMHINV/></a>", "n 0 0"},
      {"<?QMHINV x?><?MEM x?><a><CPU><?DEV x?></CPU><?PCI x?><DEV/></a>", " 0 0"},
      {"<QMHINV a='m'><CPU><DEV/></CPU><PCI><DEV/><DEV v='8086g'/><DEV/></PCI></QMHINV>", "fault m 1 1 complete"},
      {"<QMHINV a='m'><CPU><DEV c='four'/></CPU><PCI><DEV/></PCI></QMHINV>", "fault m 0 0"},
      {"<QMHINV a='m'><CPU><DEV/></CPU><PCI><DEV/></PCI>", "fault  0 0"},
      {"<!DOCTYPE QMHINV><QMHINV a='&lt;&#109;'/>", "<m 0 0"},
      {"<!DOCTYPE QMHINV [<!ENTITY e 'm'>]><QMHINV a='&e;'/>", "fault  0 0"},
      {"<!DOCTYPE QMHINV [<!ATTLIST QMHINV a CDATA 'm'>]><QMHINV/>", "fault  0 0"},
  };
  for (const auto& [xml, expected] : cases) {
    QMHinv inventory(xml, {});
    std::string fault;
    try {
      inventory.parse();
    } catch (const std::exception&) {
      fault = "fault ";
    }
    EXPECT_EQ(text::cat(fault, inventory.mac(), ' ', inventory.cpus().size(), ' ', inventory.pciDevs().size(),
                        inventory.isComplete() ? " complete" : ""),
              expected)
        << xml;
  }
}

TEST(Inventory, ReadsNoFileThatAnEntityNames) {
  const TemporaryDirectory folder;
  writeFile(folder / "secret", "<QMHINV a='secret'/>");
  QMHinv inventory(text::cat("<!DOCTYPE a [<!ENTITY e SYSTEM '", (folder / "secret").string(), "'>]><a>&e;</a>"), {});
  EXPECT_ANY_THROW(inventory.parse());
  EXPECT_EQ(inventory.mac(), "");
}

TEST(InventoryDaemon, DoesNotStartWithoutAPortOrTheServiceAndSaysSoWhenDetached) {
  Installation installation;
  const auto failures = [&] {
    std::vector<std::string> told;
    for (const bool attached : {true, false}) {
      const Captured result = installation.run({"qmhinvd", attached ? "-d" : "-v"});
      EXPECT_EQ(result.status, 1) << (attached ? "attached" : "detached");
      told.push_back(result.errors);
    }
    return told;
  };
  {
    // Nor beside the service of another installation whose look for a free port found this one's, on which qmhinvd
    // would find racks and wait for nodes.
    Installation other;
    other.servicePort = installation.servicePort;
    other.configure("qmrepod.endpoint", text::cat("127.0.0.1:", other.servicePort));
    other.start("qmrepod");
    EXPECT_NE(other.servicePort, installation.servicePort);
    EXPECT_THAT(failures(),
                Each(AllOf(HasSubstr("Unable to find any virtual racks"), HasSubstr(": initSOAP() failed!!\n"))));
  }
  const std::filesystem::path unfinished = paths::installed("var/qmhinvd.unfinished");
  std::filesystem::create_directory(unfinished);
  EXPECT_THAT(failures(), Each(HasSubstr("qmhinvd: cannot read the unfinished registrations: ")));
  std::filesystem::remove(unfinished);

  const HeldPort taken = installation.takePort("qmhinvd");
  EXPECT_THAT(failures(), Each(AllOf(HasSubstr("bind() returned 98 ('Address already in use')\n"),
                                     HasSubstr(": initConnection() failed!!\n"))));

  for (const char* port : {"70000", "none"}) {
    installation.configure("qmdiscoverd.port", port);
    EXPECT_THAT(failures(),
                Each(AllOf(HasSubstr("could not get port number\n"), HasSubstr(": initConnection() failed!!\n"))));
  }
}

/// A node's end of the exchange.
class Node {
 public:
  explicit Node(int port) {
    const sockaddr_in daemon{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}, {}};
    EXPECT_EQ(::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&daemon), sizeof daemon), 0);
    const timeval patience{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }

  void send(std::string_view datagram) const { ::send(socket_.get(), datagram.data(), datagram.size(), 0); }

  std::string answer(int flags = 0) const {
    char bytes[16];
    const ssize_t count = ::recv(socket_.get(), bytes, sizeof bytes, flags);
    return count < 0 ? "none" : std::string(bytes, count);
  }

  std::string ask(std::string_view datagram) const {
    send(datagram);
    return answer();
  }

 private:
  FileDescriptor socket_{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
};

class Discovery : public ServiceTest {
 protected:
  std::string log() const { return installation.logOf("qmhinvd"); }

  /// Kills qmhinvd while qmrepod waits for the repository's write lock with the first write that the datagram asks
  /// for, lets qmrepod complete that write, and starts another qmhinvd.
  void killAsTheServiceWaits(std::string_view datagram) {
    const std::size_t logged = daemonLog().size();
    sql("BEGIN IMMEDIATE");
    node.send(datagram);
    ASSERT_TRUE(eventually([&] { return daemonLog().find(kWaiting, logged) != std::string::npos; })) << daemonLog();
    daemon->stop(SIGKILL);
    sql("COMMIT");
    daemon = &installation.start("qmhinvd", {"-v"});
  }

  /// Starts qmhinvd anew on what an earlier one would have left unfinished.
  void restartOn(std::string_view unfinished) {
    daemon->stop(SIGKILL);
    writeFile(kUnfinished, unfinished, 0640);
    daemon = &installation.start("qmhinvd", {"-v"});
  }

  /// Renames the account in the installation's passwd file, so that the service no longer knows the old name.
  void renameAccount(std::string_view from, std::string_view to) const {
    const std::filesystem::path passwd = installation.root() / "etc/passwd";
    const auto before = std::filesystem::last_write_time(passwd);
    std::string lines = readFile(passwd);
    const std::size_t line = lines.find(text::cat('\n', from, ':'));
    ASSERT_NE(line, std::string::npos) << lines;
    lines.replace(line + 1, from.size(), to);
    writeFile(passwd, lines);
    // The service's libnss-wrapper reads the file again only if its time differs by a whole second.
    std::filesystem::last_write_time(passwd, before + std::chrono::seconds(1));
  }

  int addMachine(const char* name, const char* mac) {
    qmt__newMachineResponse added{};
    EXPECT_EQ(answer(service.newMachine(kAdmin, name, 1, "x86", "i686", 1, mac, mac, "", "", added)), kOk);
    return added.id;
  }

  const std::filesystem::path kUnfinished = paths::installed("var/qmhinvd.unfinished");

  static constexpr std::string_view kWaiting = "Database is locked by another program, waiting";

  ChildProcess* daemon = &installation.start("qmhinvd", {"-v"});
  const Node node{installation.inventoryPort};
};

TEST_F(Discovery, RegistersAMachineWithItsDevicesOnce) {
  for (const char* mac : {kMac, "52:54:00:12:AB:EF"}) {
    ASSERT_EQ(node.ask(inventoryOf(mac) + '\0' + "ignored"), "QMACK!") << log();
    EXPECT_EQ(sql("SELECT name, vrack, arch, cpu, ncpu, status, user_name FROM machines"),
              "52:54:00:12:ab:ef|1|x86|i686|2|new|qmadmin");
    EXPECT_EQ(sql("SELECT machine, vendor, device, bus, slot, function, class FROM devices"),
              "1|32902|4110|1|31|2|131072\n1|2|0|0|0|0|0\n1|3|0|0|0|0|0");
  }
  EXPECT_THAT(log(), HasSubstr("\t\tPCI dev (01:1f.02): vendorID==0x8086 deviceID==0x100e class==0x20000\n"));
}

TEST_F(Discovery, FinishesABrokenRegistrationBeforeItAnswers) {
  // Nor is a registration begun that could not be finished by the next qmhinvd.
  const std::filesystem::path unfinished = paths::installed("var/qmhinvd.unfinished");
  std::filesystem::create_directory(unfinished);
  node.send(inventoryOf("52:54:00:00:00:01"));
  ASSERT_TRUE(eventually([&] {
    return log().find("cannot keep the registration of machine '52:54:00:00:00:01'") != std::string::npos;
  })) << log();
  std::filesystem::remove(unfinished);
  EXPECT_EQ(sql("SELECT count(*) FROM machines"), "0");

  ASSERT_EQ(node.ask(inventoryOf("52:54:00:00:00:01")), "QMACK!");
  sql("DELETE FROM devices");
  sql("CREATE TRIGGER refusal BEFORE INSERT ON devices WHEN new.vendor = 2 BEGIN SELECT RAISE(ABORT, 'no'); END");
  node.send(inventoryOf(kMac));
  node.send(inventoryOf(kMac));
  node.send(inventoryOf("no address"));
  // Datagrams are handled in turn, so with this answer the ones above have had theirs, if any.
  ASSERT_EQ(Node(installation.inventoryPort).ask(inventoryOf("52:54:00:00:00:01")), "QMACK!");
  EXPECT_EQ(node.answer(MSG_DONTWAIT), "none");
  EXPECT_THAT(log(), AllOf(HasSubstr("add of device (0x2, 0x0) failed for machine '52:54:00:12:ab:ef' ("),
                           HasSubstr("add of machine 'no address' failed (")));

  sql("DROP TRIGGER refusal");
  EXPECT_EQ(node.ask(inventoryOf(kMac)), "QMACK!");
  EXPECT_EQ(sql("SELECT machine, vendor FROM devices"), "2|32902\n2|2\n2|3");
}

// Another program may take the port between the look that found it free and the daemon's bind, as another test that
// starts at once may; the daemon then gets another, as the SOAP daemons do.
TEST_F(Discovery, ADaemonWhosePortIsTakenBeforeItBindsGetsAnother) {
  daemon->stop(SIGKILL);
  const int taken = installation.inventoryPort;
  const FileDescriptor holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address{AF_INET, htons(taken), {htonl(INADDR_ANY)}, {}};
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  daemon = &installation.start("qmhinvd", {"-v"});
  EXPECT_NE(installation.inventoryPort, taken);
  EXPECT_EQ(Node(installation.inventoryPort).ask(inventoryOf(kMac)), "QMACK!") << log();
}

TEST_F(Discovery, FinishesARegistrationWhoseDaemonWasKilledWhileTheServiceWaited) {
  const std::filesystem::path unfinished = paths::installed("var/qmhinvd.unfinished");
  // As newMachine waits.
  killAsTheServiceWaits(inventoryOf(kMac));
  EXPECT_EQ(node.ask(inventoryOf(kMac)), "QMACK!") << log();
  EXPECT_EQ(sql("SELECT machine, vendor FROM devices"), "1|32902\n1|2\n1|3");

  // As the second device waits, which qmrepod stores after qmhinvd has gone.
  constexpr char kOther[] = "52:54:00:00:00:02";
  sql("CREATE TRIGGER refusal BEFORE INSERT ON devices WHEN new.vendor = 2 BEGIN SELECT RAISE(ABORT, 'no'); END");
  node.send(inventoryOf(kOther));
  ASSERT_EQ(Node(installation.inventoryPort).ask(inventoryOf(kMac)), "QMACK!");
  EXPECT_EQ(std::filesystem::status(unfinished).permissions(), std::filesystem::perms(0640));
  sql("DROP TRIGGER refusal");
  killAsTheServiceWaits(inventoryOf(kOther));
  EXPECT_EQ(node.ask(inventoryOf(kOther)), "QMACK!") << log();
  EXPECT_EQ(sql("SELECT machine, vendor FROM devices WHERE machine = 2"), "2|32902\n2|2\n2|3");
  EXPECT_FALSE(std::filesystem::exists(unfinished));
}

TEST_F(Discovery, ForgetsARegistrationOnlyOnceTheServiceHasRefusedItsMachine) {
  // A fault is an answer: no machine was stored, so one made by hand since then was known before the node reported.
  sql("UPDATE vracks SET id = 2 WHERE id = 1");
  const auto failure = [](std::string_view mac) { return text::cat("add of machine '", mac, "' failed ("); };
  const auto failed = [&](std::string_view mac) {
    return eventually([&] { return log().find(failure(mac)) != std::string::npos; });
  };
  {
    // Held as it forgets the registration, the daemon has not told the failure yet.
    const std::filesystem::path said = installation.root() / "said";
    const InjectedFaults held(
        {"-e", "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:signal=SIGSTOP:when=1", "-P", kUnfinished},
        daemon->pid(), said);
    node.send(inventoryOf(kMac));
    ASSERT_TRUE(eventually([&] {
      return readFileIfThere(said).value_or("").find("stopped by SIGSTOP") != std::string::npos;
    })) << log();
    EXPECT_THAT(log(), Not(HasSubstr(failure(kMac))));
  }
  ::kill(daemon->pid(), SIGCONT);
  ASSERT_TRUE(failed(kMac)) << log();
  EXPECT_FALSE(std::filesystem::exists(kUnfinished));
  sql("UPDATE vracks SET id = 1 WHERE id = 2");
  ASSERT_GT(addMachine(kMac, kMac), 0);
  EXPECT_EQ(node.ask(inventoryOf(kMac)), "QMACK!") << log();
  EXPECT_EQ(sql("SELECT count(*) FROM devices"), "0");

  // With no answer, the service may have stored it all the same.
  constexpr char kOther[] = "52:54:00:00:00:02";
  sql("BEGIN IMMEDIATE");
  node.send(inventoryOf(kOther));
  ASSERT_TRUE(eventually([&] { return daemonLog().find(kWaiting) != std::string::npos; })) << daemonLog();
  installation.stop("qmrepod");
  sql("COMMIT");
  ASSERT_TRUE(failed(kOther)) << log();
  EXPECT_EQ(readFile(kUnfinished), text::cat("0 ", kOther, '\n'));
}

TEST_F(Discovery, AddsNoDevicesToAMachineKnownBeforeItsNodeReported) {
  // By the name, and by the address of the node.
  for (const auto& [name, mac] : {std::pair{kMac, kMac}, {"web", "52:54:00:00:00:02"}}) {
    ASSERT_GT(addMachine(name, mac), 0);
    EXPECT_EQ(node.ask(inventoryOf(mac)), "QMACK!") << log();
  }
  EXPECT_EQ(sql("SELECT count(*) FROM devices"), "0");
}

TEST_F(Discovery, GoesOnOnlyWithAMachineThatIsStillTheNodes) {
  ASSERT_EQ(addMachine("other", "02:00:00:00:00:01"), 1);
  ASSERT_EQ(addMachine("52:54:00:14:00:98", "52:54:00:14:00:98"), 2);
  sql("UPDATE machines SET folder = 3 WHERE id = 2");
  ASSERT_EQ(addMachine("moved", "52:54:00:14:00:97"), 3);
  sql("UPDATE interfaces SET mac_addr = '02:00:00:00:00:03' WHERE machine = 3");
  ASSERT_EQ(addMachine("52:54:00:14:00:95", "02:00:00:00:00:04"), 4);
  ASSERT_EQ(addMachine("holder", "52:54:00:14:00:95"), 5);
  // Another node's machine, a deleted one, one whose address has changed since, none at all, and, before newMachine was
  // answered, a machine of the node's name that another has the node's address of.
  restartOn(
      "1 52:54:00:14:00:99\n2 52:54:00:14:00:98\n3 52:54:00:14:00:97\n9 52:54:00:14:00:96\n0 52:54:00:14:00:95\n");
  // The log gives what the service said.
  const std::pair<const char*, const char*> dropped[] = {
      {"52:54:00:14:00:99", "machine 1 is in the folder of id 1 with the address 02:00:00:00:00:01, not in"},
      {"52:54:00:14:00:98", "machine 2 is in the folder of id 3 with the address 52:54:00:14:00:98, not in"},
      {"52:54:00:14:00:97", "machine 3 is in the folder of id 1 with the address 02:00:00:00:00:03, not in"},
      {"52:54:00:14:00:96", "the service says \"No available machine record exists for machine (id = 9).\"\n"},
      {"52:54:00:14:00:95", "machine 4, which bears its name, has the address 02:00:00:00:00:04\n"},
  };
  for (const auto& [mac, why] : dropped) {
    EXPECT_EQ(node.ask(inventoryOf(mac)), "QMACK!") << log();
    EXPECT_THAT(log(), HasSubstr(text::cat("dropped the unfinished registration of machine '", mac, "': ", why)));
  }
  // As any new node: the addresses of the deleted machine and of the holder are theirs.
  EXPECT_EQ(
      sql("SELECT m.id, m.name, count(d.id) FROM machines m LEFT JOIN devices d ON d.machine = m.id GROUP BY m.id"),
      "1|other|0\n2|52:54:00:14:00:98|0\n3|moved|0\n4|52:54:00:14:00:95|0\n5|holder|0\n"
      "6|52:54:00:14:00:99|3\n7|52:54:00:14:00:97|3\n8|52:54:00:14:00:96|3");
  EXPECT_FALSE(std::filesystem::exists(kUnfinished));
}

TEST_F(Discovery, KeepsARegistrationWhoseMachineTheServiceDoesNotTellOf) {
  ASSERT_EQ(addMachine(kMac, kMac), 1);
  restartOn(text::cat("1 ", kMac, '\n'));
  // A fault of qmhinvd's identity says nothing of the machine, which bears the node's name: had the registration gone,
  // the machine would be taken for one known before its node reported, and get no devices.
  renameAccount("quillmor", "quillmor-renamed");
  const Node early(installation.inventoryPort);
  early.send(inventoryOf(kMac));
  ASSERT_TRUE(eventually([&] { return log().find(text::cat("'", kMac, "' failed (")) != std::string::npos; })) << log();
  EXPECT_EQ(std::filesystem::exists(kUnfinished) ? readFile(kUnfinished) : "none", text::cat("1 ", kMac, '\n'));
  EXPECT_THAT(log(), AllOf(HasSubstr("Failed to identify requesting user. | User 'quillmor' not found on system.\n"),
                           Not(HasSubstr("dropped"))));

  renameAccount("quillmor-renamed", "quillmor");
  EXPECT_EQ(node.ask(inventoryOf(kMac)), "QMACK!") << log();
  EXPECT_EQ(sql("SELECT machine, vendor FROM devices"), "1|32902\n1|2\n1|3");
  EXPECT_FALSE(std::filesystem::exists(kUnfinished));
  // Datagrams are handled in turn: the first had its answer, if any, before the second.
  EXPECT_EQ(early.answer(MSG_DONTWAIT), "none");
}

TEST_F(Discovery, NamesEachLineOfTheUnfinishedListThatItPassesOver) {
  ASSERT_EQ(addMachine(kMac, kMac), 1);
  using namespace std::string_literals;
  const std::pair<std::string, std::string> lines[] = {
      {"x 52:54:00:00:00:01", "which names no registration: x 52:54:00:00:00:01"},
      {"-1 52:54:00:00:00:02", "which names no registration: -1 52:54:00:00:00:02"},
      {"1 52:54:00:00:00:03 ", "which names no registration: 1 52:54:00:00:00:03 "},
      {"\x80\xff\0 1\t"s, "which names no registration: \\x80\\xff\\x00 1\\x09"},
      {"1 " + std::string(1 << 20, 'a'), "which names no registration: 1 aaaa"},
      {text::cat("1 ", kMac), ""},
      {"", "which names no registration: \n"},
  };
  std::string list;
  for (const auto& [line, logged] : lines) list += line + '\n';
  restartOn(list + "2 52:54:00:00:00:04");
  // The one line that holds goes on: the machine gets the devices that the registration had not stored.
  ASSERT_EQ(node.ask(inventoryOf(kMac)), "QMACK!") << log();
  EXPECT_EQ(sql("SELECT machine, vendor FROM devices"), "1|32902\n1|2\n1|3");
  for (int number = 1; const auto& [line, logged] : lines) {
    const std::string named = text::cat("Passed over line ", number++, " of ", kUnfinished.native(), ", ");
    if (logged.empty()) {
      EXPECT_THAT(log(), Not(HasSubstr(named)));
    } else {
      EXPECT_THAT(log(), HasSubstr(named + logged)) << line.substr(0, 40);
    }
  }
  EXPECT_THAT(log(), AllOf(HasSubstr("aaaa... (1048578 bytes)\n"),
                           HasSubstr(text::cat("Passed over line 8 of ", kUnfinished.native(),
                                               ", which has no line end: 2 52:54:00:00:00:04\n"))));
  EXPECT_LT(log().size(), 10'000u);
}

TEST_F(Discovery, SurvivesWhateverIsSent) {
  const Node stranger(installation.inventoryPort);
  std::string nested;
  for (int depth = 0; depth < 21'000; ++depth) nested += "<a>";
  std::vector<std::string> datagrams{"", nested, "<!DOCTYPE CPU [<!NOTATION MEM SYSTEM 'x'>]><?QMHINV x?><a/>"};
  std::mt19937 random(1);
  while (datagrams.size() < 300) {
    std::string& mutant = datagrams.emplace_back(inventoryOf(kMac));
    const std::string piece = mutant.substr(random() % mutant.size(), random() % 12);
    mutant.replace(random() % mutant.size(), random() % 4, random() % 2 ? piece : std::string(1, char(random())));
  }
  for (const std::string& datagram : datagrams) {
    stranger.send(datagram);
    ASSERT_EQ(node.ask(inventoryOf(kMac)), "QMACK!") << datagram;
  }
}

}  // namespace
