#include "setting_fixture.h"
#include "support/family_builder.h"

namespace {

using Settings = SettingFixture;

TEST_F(Settings, ANewKeyNeedsAFreeAndSafeNameAndAType) {
  const auto refusal = [&](const char* name, int type) {
    return thrownBy([&] { QMSettingKey(repo, name, type, {}).pushToDatabase(); });
  };
  EXPECT_EQ(refusal("plain", -1), "pushToDatabase: setting key already exists.");
  EXPECT_EQ(refusal("a <b>\t", -1), "pushToDatabase: Key name not allowed as provided. Safer version is \"a..b..\"");
  EXPECT_EQ(refusal("new", -1), "pushToDatabase action type not set on insert.");

  QMSettingKey key(repo, "node.<interface>.ip", 1, QMSettingFlagSet().set(QM_SF_BUILTIN).set(QM_SF_TEMPLATE));
  key.pushToDatabase();
  key.makeInstance("node.eth0.ip");
  key.pushToDatabase();
  EXPECT_EQ(sql("SELECT key_name, flags FROM setting_keys WHERE key_name LIKE 'node%' ORDER BY id"),
            "node.<interface>.ip|12\nnode.eth0.ip|4");

  key.removeFromDatabase();
  EXPECT_EQ(thrownBy<QMNoMatchException>([&] { key.removeFromDatabase(); }), "getFromDatabase: No such name");
  std::vector<QMSettingKey> keys;
  getSettingKeys(repo, keys);
  EXPECT_EQ(keys.back().getKey(), "node.<interface>.ip");
}

TEST_F(Settings, AValueOver126BytesMovesToANamedFile) {
  const std::string longest(126, 'x');
  EXPECT_EQ(read(store({.targetcontents = longest})).targetcontents, longest);
  EXPECT_EQ(read(store({.targetcontents = longest + 'y', .rankname = "Machine"})).targetcontents, longest + 'y');
  EXPECT_EQ(read(store({.type = "Write To File"})).targetcontents, "");
  EXPECT_EQ(sql("SELECT length(targetcontents), scopeuser, pathname FROM settings2"
                " LEFT JOIN dentries ON FileId = targetfileid ORDER BY settings2.id"),
            "126|-1|\n0|-1|/@Dizedared@/2:4:4\n0|-1|/@Dizedared@/3:1:1");
  EXPECT_EQ(read(2).rankname, "Machine");
}

TEST_F(Settings, ASecureValueIsScrambledByItsKeyAndReadsBackPlain) {
  store({.key = "secret", .targetname = "a", .targetcontents = "hunter2"});
  store({.key = "secret", .targetname = "b", .targetcontents = "hunter2", .type = "Write To File"});
  store({.targetname = "c", .targetcontents = "open", .flags = QMSettingFlagSet().set(QM_SF_SECURE)});
  EXPECT_EQ(sql("SELECT targetcontents FROM settings2 UNION ALL SELECT CAST(Data AS TEXT) FROM inodes"),
            "9F?E6Ca\n\nopen\n9F?E6Ca");

  std::vector<QMSetting2> list{read(1)};
  ASSERT_EQ(getAllAvailableSetting2Info(repo, 1, list, errmsg), 0);
  EXPECT_EQ(summary(list), "a=hunter2 a=hunter2 b=hunter2 c=open");
}

TEST_F(Settings, CopiesShareAFileUntilValueOwnerOrModeDiffer) {
  const QMSetting2 original = read(store({.key = "secret", .targetcontents = "text", .type = "Write To File"}));
  for (const auto change : {+[](QMSetting2& s) { s.targetcontents = "next"; }, +[](QMSetting2& s) { s.file_uid = 7; },
                            +[](QMSetting2& s) { s.file_gid = 7; }, +[](QMSetting2& s) { s.file_other_perm = 4; }}) {
    QMSetting2 copy = read(store(original));
    EXPECT_EQ(copy.targetfileid, original.targetfileid);
    change(copy);
    ASSERT_EQ(setSetting2Info(repo, "a-rather-long-user-name", &copy, errmsg), copy.id);
    EXPECT_NE(read(copy.id).targetfileid, original.targetfileid);
    EXPECT_EQ(read(copy.id).lmb, "a-rather-long-u");
  }
  EXPECT_EQ(sql("SELECT Uid, Gid, printf('%o', Mode) FROM dentries WHERE NOT Directory ORDER BY FileId"),
            "0|0|100600\n0|0|100600\n7|0|100600\n0|7|100600\n0|0|100604");

  const QMSetting2 empty = read(store({.type = "Write To File"}));
  EXPECT_EQ(read(store(empty)).targetfileid, empty.targetfileid);
}

TEST_F(Settings, ATargetFileIsAPlainFileWhateverTheSystemHasAtItsPath) {
  FamilyBuilder family(repo);
  const int package = family.package("base");
  family.file(package, "/su", "", 04755);
  family.link(package, "/tool", "tool.real");
  store({.targetname = "/su", .targetcontents = "x", .type = "Write To File", .file_user_perm = 7});
  store({.targetname = "/tool", .type = "Write To File"});
  store({.targetname = "/new", .type = "Write To File", .file_user_perm = 047, .file_other_perm = -1});
  const std::string modes = "SELECT printf('%o', Mode) FROM settings2 JOIN dentries ON FileId = targetfileid";
  EXPECT_EQ(sql(modes + " ORDER BY settings2.id"), "100700\n100600\n100707");

  // As older versions wrote it. Its copies get a file of their own.
  sql("UPDATE dentries SET Mode = 0x89C0 /* 0104700 */ WHERE FileId = (SELECT targetfileid FROM settings2 WHERE id = "
      "1)");
  const QMSetting2 older = read(1);
  EXPECT_NE(read(store(older)).targetfileid, older.targetfileid);
  EXPECT_EQ(sql(modes + " WHERE settings2.id = 4"), "100700");
}

TEST_F(Settings, BadSettingsAreRefusedWithTheirReason) {
  const std::pair<QMSetting2, std::string> cases[] = {
      {{.key = "unknown"}, "Unable to match setting key unknown"},
      {{.relative_key = std::string(128, 'x')}, "Relative Key is too long. Use a shorter relative key. "},
      {{.targetname = std::string(256, 'x')}, "Target name is too long. Use a shorter target name. "},
      {{.type = "set/variable"}, "Cannot find action type \"set.variable\" in action_types_table."},
      {{.rankname = "si/te"}, "Cannot find setting_ranks table entry named \"si/te\""},
      {{.user_name = std::string(32, 'x')}, "User name is too long to be usable. "},
  };
  for (const auto& [setting, reason] : cases) {
    EXPECT_EQ(tryStore(setting), -1);
    EXPECT_EQ(errmsg, reason);
  }
  EXPECT_EQ(store({.targetname = std::string(255, 'x'), .user_name = std::string(31, 'x')}), 1);
}

TEST_F(Settings, AFailurePartWayLeavesNothingHalfWritten) {
  QMSetting2 setting = read(store({.targetcontents = "old", .type = "Write To File"}));
  setting.targetcontents = "new";
  for (const auto& [event, reason] :
       {std::pair{"INSERT ON inodes", "Failed to write dentry to repository. Setting not complete."},
        std::pair{"UPDATE ON settings2 WHEN NEW.targetfileid > 0",
                  "Failed to update dentry in Setting2. Setting not complete."}}) {
    refuse(event);
    EXPECT_EQ(tryStore(setting), -1);
    EXPECT_EQ(setSetting2Info(repo, "bob", &setting, errmsg), -1);
    EXPECT_EQ(errmsg, reason);
    EXPECT_EQ(read(setting.id).targetcontents, "old");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM settings2 UNION ALL SELECT COUNT(*) FROM dentries WHERE NOT Directory"),
              "1\n1");
  }
}

TEST_F(Settings, ALostTargetFileFailsTheListInsteadOfReadingAsEmpty) {
  const int id = store({.targetcontents = "value", .type = "Write To File"});
  for (const char* loss : {"DELETE FROM inodes", "DELETE FROM dentries"}) {
    sql(loss);
    EXPECT_EQ(thrownBy([&] { read(id); }), "Unable to get settings2 targetfileid 2 so no contents returned.");
  }
}

TEST_F(Settings, AJobsListOfOneTypeIsByTargetThenAge) {
  store({.targetname = "b", .targetcontents = "newer", .jobid = 4});
  store({.targetname = "b", .targetcontents = "older", .jobid = 4});
  store({.targetname = "a", .jobid = 4});
  store({.targetname = "/file", .type = "Append To File", .jobid = 4});
  store({.targetname = "deleted", .jobid = 4, .folder = 3});
  store({.targetname = "other", .jobid = 5});
  sql("UPDATE settings2 SET lmd = 1 WHERE id = 2");
  std::vector<QMSetting2> list;
  EXPECT_EQ(getSetVariableSettings2ForJob(repo, 4, list, errmsg), 0);
  EXPECT_EQ(getAppendToFileSettings2ForJob(repo, 4, list, errmsg), 0);
  EXPECT_EQ(summary(list), "a= b=older b=newer /file=");
}

}  // namespace
