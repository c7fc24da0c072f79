#include "libqmrepo/settings/hooks.h"

#include "libqmrepo/recipes/stacking.h"
#include "libqmrepo/settings/selection.h"
#include "setting_fixture.h"
#include "support/family_builder.h"

namespace {

using testing::HasSubstr;

constexpr int kWeb = 1;
constexpr int kMail = 2;

/// Family 1 with two recipes; machines 11 and 12 in rack 4, and 13 in rack 5.
class SettingHooks : public SettingFixture {
 protected:
  SettingHooks() {
    sql("INSERT INTO recipes(id, name, family_id, folder) VALUES(1, 'web', 1, 1), (2, 'mail', 1, 1)");
    sql("INSERT INTO machines(id, name, vrack, folder) VALUES(11, 'a', 4, 1), (12, 'b', 4, 1), (13, 'c', 5, 1)");
  }

  std::string held(int recipe, int job = -1) {
    std::vector<QMSetting2> settings;
    orThrow(getAvailableSetting2Info(repo, recipe, job, 1, settings, errmsg), errmsg);
    return summary(settings);
  }

  /// The settings of a new job of "web", or why it got none.
  std::string build(int machine) {
    ++job;
    passedOver.clear();
    return hookSettings2ToJob(repo, job, kWeb, machine, -1, "ann", {"ops"}, passedOver, errmsg) == job ? held(kWeb, job)
                                                                                                       : errmsg;
  }

  int stack(const std::string& user = "ann") { return appendDABToDAB(repo, kMail, kWeb, user, {"ops"}, errmsg); }

  FamilyBuilder family{repo};
  int job = 100;
  std::vector<PassedOver> passedOver;
};

TEST_F(SettingHooks, AJobGetsWhatItsRecipeFamilyMachineAndRackSelect) {
  store({.targetname = "/motd", .targetcontents = "hi", .type = "Write To File"});
  store({.targetname = "dns", .targetcontents = "site", .rankname = "User"});
  store({.targetname = "dns", .targetcontents = "family", .scopefamily = 1});
  store({.targetname = "foreign", .scopefamily = 2});
  store({.targetname = "deleted", .folder = 3});
  store({.targetname = "mail", .dabid = kMail});
  ASSERT_EQ(hookSettings2ToDAB(repo, kWeb, "ann", {}, errmsg), kWeb) << errmsg;
  EXPECT_EQ(held(kWeb), "/motd=hi dns=site dns=family");

  store({.targetname = "too.late"});
  store({.key = "secret", .targetname = "a", .targetcontents = "own", .dabid = kWeb});
  store({.targetname = "dns", .targetcontents = "rack", .scopevirtualrack = 4});
  store({.targetname = "dns", .targetcontents = "machine", .scopemachine = 11});
  store({.targetname = "shared", .scopemachine = 11, .user_name = "bob", .group_name = "ops", .group_perm = 4});
  store({.targetname = "private", .scopemachine = 11, .user_name = "bob"});
  EXPECT_EQ(build(11), "a=own dns=machine shared= /motd=hi");
  EXPECT_EQ(build(12), "a=own dns=rack /motd=hi");
  EXPECT_EQ(build(13), "a=own dns=family /motd=hi");
  EXPECT_EQ(held(kWeb), "/motd=hi dns=site dns=family a=own dns=rack dns=machine shared=");
  EXPECT_EQ(build(42), "hookSettings2toJob unable to get vrack from machineid 42");
}

TEST_F(SettingHooks, TiesGoToRankThenModifierThenAgeAndMultiValuesSurviveThem) {
  store({.targetname = "rank", .targetcontents = "high", .rankname = "Recipe", .scopemachine = 0});
  store({.targetname = "rank", .targetcontents = "low", .user_name = "zoe"});
  store({.targetname = "user", .targetcontents = "zoe", .user_name = "zoe"});
  store({.targetname = "user", .targetcontents = "ann"});
  store({.targetname = "age", .targetcontents = "multi", .flags = QMSettingFlagSet().set(QM_SF_MULTIVALUE)});
  store({.targetname = "age", .targetcontents = "old"});
  store({.targetname = "age", .targetcontents = "new"});
  store({.targetname = "user", .targetcontents = "appended", .type = "Append To File"});

  std::vector<QMSetting2> selected;
  ASSERT_EQ(getSettings2AsIfJob(repo, -1, family.id(), -1, -1, selected, errmsg), 0) << errmsg;
  EXPECT_EQ(summary(selected), "age=new age=multi rank=high user=zoe user=appended");
}

TEST_F(SettingHooks, ParentsAreCopiedFirstAndMustBePresent) {
  store({.parent = 2, .targetname = "a", .dabid = kWeb});
  store({.targetname = "b", .scopevirtualrack = 4, .dabid = kWeb});
  EXPECT_EQ(build(11), "b= a=");
  EXPECT_EQ(read(4).parent, 3);

  EXPECT_EQ(build(13),
            "There are 1settings2 records with missing parent records. Example: setting2 id 1 is missing parent id 2.");
  sql("UPDATE settings2 SET parent = 1 WHERE id = 2");
  EXPECT_EQ(build(11), "Missing some parent records, cannot build correct  setting2 for DAB.");
}

TEST_F(SettingHooks, WhatCannotBeBoundLateIsPassedOverAndTheJobIsMade) {
  store({.targetname = "parent"});
  ASSERT_EQ(hookSettings2ToDAB(repo, kWeb, "ann", {}, errmsg), kWeb) << errmsg;
  QMSettingKey(repo, "doomed", 1, {}).pushToDatabase();
  store({.key = "doomed", .targetname = "gone", .scopevirtualrack = 4});
  store({.parent = 3, .targetname = "child.of.gone", .scopevirtualrack = 4});
  store({.parent = 1, .targetname = "child.of.held", .scopevirtualrack = 4});
  store({.targetname = "dns", .scopevirtualrack = 4});
  store({.key = "doomed", .targetname = "own", .dabid = kWeb});
  store({.parent = 7, .targetname = "own.child", .dabid = kWeb});
  QMSettingKey(repo, "doomed").removeFromDatabase();

  for (const auto& [machine, settings] : {std::pair{11, "dns= parent="}, std::pair{13, "parent="}}) {
    EXPECT_EQ(build(machine), settings);
    std::vector<std::string> reasons;
    for (const auto& [setting, reason] : passedOver) reasons.push_back(text::cat(setting.id, ' ', reason));
    EXPECT_THAT(reasons, testing::ElementsAre(
                             "3 Unable to match setting key doomed", "4 Its parent setting 3 is not bound with it.",
                             "5 Its parent setting 1 is not bound with it.", "7 Unable to match setting key doomed",
                             "8 Its parent setting 7 is not bound with it."));
  }
  EXPECT_EQ(held(kWeb), "parent= own= own.child= dns=");
}

TEST_F(SettingHooks, AnEmptyFileValueIsBoundLateOnce) {
  store({.targetname = "/etc/flag",
         .type = "Write To File",
         .scopevirtualrack = 4,
         .flags = QMSettingFlagSet().set(QM_SF_MULTIVALUE)});
  for (int round = 0; round < 3; ++round) EXPECT_EQ(build(11), "/etc/flag=");
  EXPECT_EQ(held(kWeb), "/etc/flag=");
  EXPECT_EQ(sql("SELECT count(DISTINCT targetfileid) FROM settings2"), "1");
}

TEST_F(SettingHooks, AJobIsRefusedRatherThanBuiltWithoutItsSettings) {
  store({.targetname = "late", .scopemachine = 11});
  refuse("INSERT ON settings2 WHEN NEW.jobid = -1");
  EXPECT_THAT(build(11), HasSubstr("refused"));

  sql("UPDATE settings2 SET recipeid = 1, scopemachine = -1, targetfileid = 99");
  EXPECT_THAT(build(11), testing::StartsWith("hookSettings2ToJob() failing, settings not created: Unable to get"));
}

TEST_F(SettingHooks, StackingCopiesWhatTheTargetLacksButNotTheStack) {
  store({.targetname = "both", .targetcontents = "mine", .dabid = kWeb});
  store({.targetname = "hidden", .targetcontents = "mine", .dabid = kWeb, .user_name = "bob"});
  for (const char* target : {"both", "hidden", "new"}) store({.targetname = target, .dabid = kMail});
  sql("INSERT INTO recipe_attributes(object_id, attr_name, other_perm) VALUES(2, 'note', 4), (2, 'qm.recipestack', 4)");

  EXPECT_EQ(stack("zoë"), kWeb) << errmsg;
  EXPECT_EQ(sql("SELECT attr_name FROM recipe_attributes WHERE object_id = 1"), "note");
  sql("DELETE FROM settings2 WHERE id > 5");
  EXPECT_EQ(stack(), kWeb) << errmsg;
  EXPECT_EQ(held(kWeb), "both=mine hidden=mine hidden= new=");
}

TEST_F(SettingHooks, StackingReportsEveryFailure) {
  EXPECT_EQ(appendDABToDAB(repo, kWeb, kWeb, "ann", {}, errmsg), -1);
  EXPECT_EQ(errmsg, "Source and Destination DAB ids are identical (1).");
  for (const char* user : {"o'hara", "a;b", "a\n", "a\x7f"}) EXPECT_EQ(stack(user), -1) << user;

  for (const char* target : {"a", "b", "c"}) store({.targetname = target, .dabid = kMail});
  refuse("INSERT ON settings2 WHEN NEW.targetname = 'b'");
  EXPECT_EQ(stack(), -1);
  EXPECT_THAT(errmsg, HasSubstr("refused"));
  EXPECT_EQ(held(kWeb), "a= c=");

  sql("INSERT INTO recipe_attributes(object_id, attr_name, other_perm) VALUES(2, 'note', 4)");
  refuse("INSERT ON recipe_attributes");
  EXPECT_EQ(stack(), -1);
  EXPECT_EQ(errmsg, "Unable to copy all extended attributes.");
}

}  // namespace
