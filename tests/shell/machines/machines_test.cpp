#include "common/paths.h"
#include "common/text.h"
#include "libqmcgen/safe_string.h"
#include "service/nodes/node_agent.h"
#include "service/nodes/private_network.h"
#include "shell/support/transcript.h"

namespace {

TEST_F(ShellTest, MachinesAreAddedChangedAndDeleted) { play("machines/changes.txt"); }

TEST_F(ShellTest, MachinesAreListedByFolderRackIdOrName) {
  addUser("ann", {QMPrivilege::VRackData});
  play("machines/listing.txt");
}

class RunningMachine : PrivateNetwork, public ShellTest {
 protected:
  NodeAgent agent;
};

TEST_F(RunningMachine, IsIdentifiedAndControlledOnlyWhileItIsUp) {
  agent.start();
  play("machines/nodes.txt");
  EXPECT_EQ(agent.calls(), "nqa.node.uname\nnqa.node.reboot\nnqa.node.poweroff\n");
}

/// The server's scripts are replaced by ones that write down what they were given.
class EsxCommands : public ShellTest {
 protected:
  EsxCommands() {
    replaceScript("vcenter-esx.sh", R"(echo "$*; $vCenterPassword; $esxiHostPassword" > )" + shellWord(received) +
                                        "\n[ $9 = true ] || exit 2");
    replaceScript("qmvm-cmd.sh", R"sh(echo "$2 $3 $4 $7 $8 ${11}; $(printenv "$6")" > )sh" + shellWord(received));
  }

  static void replaceScript(const std::string& name, const std::string& body) {
    const std::filesystem::path path = paths::installed("bin") / name;
    std::filesystem::remove(path);
    writeFile(path, "#!/bin/sh\n" + body + '\n', 0755);
  }

  const std::filesystem::path received = folder / "received";
};

TEST_F(EsxCommands, RefusalsAreReported) {
  addUser("ann");
  play("machines/esx.txt");
}

TEST_F(EsxCommands, LongPasswordsArriveWholeAndATerminalDoesNotShowThem) {
  const std::string first = "forty characters, with <blanks> & all: 1";
  const Captured result =
      shell(text::cat("python3 ", sourcePath("tests/shell/machines/typist.py").native(), " '", first,
                      "' second -- qmsh register vcenter -vchvc -vdceast -vcnpool -vaadmin -ehnesx "
                      "-ehunroot -fftrue"));
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output,
            "Please enter password for vCenter: \n"
            "Please enter password for ESX Host: \n"
            "Registering ESX host to vCenter cluster in progress... \n\n"
            "ESX host registered successfully with vCenter cluster\n");
  EXPECT_EQ(readFile(received),
            text::cat("vc east pool admin vCenterPassword esx root esxiHostPassword true; ", first, "; second\n"));
}

TEST_F(EsxCommands, AnUploadStartsWithTheOptionsAndThePassword) {
  sql("INSERT INTO machines(id, name, vrack, folder) VALUES(11, 'vm', 1, 1)");
  sql("INSERT INTO jobs(id, recipe, machine, folder, other_perm) VALUES(1, 1, 11, 1, 4)");
  const std::string image = text::cat("Machine-11-Job-1-", installation.root().filename().native());
  std::filesystem::create_directory(paths::installed("var/qmadmin/vmdks/" + image));

  const Captured result = shell("echo secret | qmsh job jobupload -j1 -Sesx -Uroot -Dstore -Ceast --powerOn");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "Please enter password for ESX Host: \n");
  EXPECT_TRUE(eventually([&] { return exists(received) && readFile(received).ends_with('\n'); }));
  EXPECT_EQ(readFile(received), "1 esx root store east poweron; secret\n");
  std::filesystem::remove(text::cat("/tmp/", image, ".log"));
}

}  // namespace
