#include "shell/support/transcript.h"
#include "support/family_builder.h"

namespace {

/// The family Testix with the recipe web, the rack east, and the machines alpha (in east) and beta.
class Settings : public ShellTest {
 protected:
  Settings() {
    FamilyBuilder family(repo);
    family.kernel(family.package("kernel"));
    // Those that a new repository comes with would fill every listing.
    sql("DELETE FROM settings2; DELETE FROM sqlite_sequence WHERE name = 'settings2'");
    play("settings/site.txt");
  }
};

TEST_F(ShellTest, KeysAndRanksAreListedAndKeysAdded) { play("settings/keys.txt"); }

TEST_F(ShellTest, SettingOptionsAreExplainedAndChecked) { play("settings/options.txt"); }

TEST_F(ShellTest, SettingCommandsFallBackOnTheBuiltInRanks) {
  installation.stop("qmrepod");
  play("settings/service_down.txt");
}

TEST_F(Settings, AreAddedAndListed) { play("settings/adding.txt"); }

TEST_F(Settings, TheMostSpecificValueReachesTheJob) { play("settings/as_if.txt"); }

TEST_F(Settings, AreUpdatedMovedAndDeleted) { play("settings/changing.txt"); }

TEST_F(Settings, APasswordIsKeptButNeverPrinted) { play("settings/secrets.txt"); }

TEST_F(Settings, ContentsComeFromALocalFile) { play("settings/local_files.txt"); }

TEST_F(Settings, AreCheckedForFaults) { play("settings/checking.txt"); }

}  // namespace
