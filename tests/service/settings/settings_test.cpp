/*
 * Exercises the service's setting calls from creation through listing to update, and checks the
 * answers as well as the rows left in the database. A Draft goes through create(), which leaves
 * the response in `created`; add() then reads the setting back as administrator by that id, and
 * update() sends an edited copy of what was read. The list helpers take the return code of a call
 * that has filled `found` or `ofJob`, so that call has to run before the helper looks at the list.
 * The access tests set the privileges of several users against the permission bits on the setting.
 */
#include <sys/msg.h>

#include "libqmrepo/settings/setting_flags.h"
#include "service/jobs/fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Ids of action types as newSettingKey takes them. The tests read 1 back as "Set Variable" and 2
// as "Write To File"; an id without a record, such as 99, is refused.
constexpr int kSetVariable = 1;
constexpr int kWriteToFile = 2;
constexpr int kAppendToFile = 3;
constexpr int kMachineRank = 4;
constexpr char kBadPermissions[] = "Client: Bad request parameter. | Invalid file permissions (must be 0000 - 0777).";

// Arguments for one new setting, kept an aggregate so that a test names just the fields it cares
// about. Designated initializers must follow the declaration order, so moving a field can break
// the callers. A key left out would be 0, which the service refuses; -1 for machine or recipe
// leaves the setting unbound.
struct Draft {
  int key;
  const char* target = "dns";
  std::string value = "10.0.0.1";
  int rank = kMachineRank;
  int machine = -1;
  int recipe = -1;
  // The owner digit of the file's mode; create() fixes the other two at 4 and 0, so the default
  // gives 640.
  int fileUserPerm = 6;
};

class Settings : public JobServiceTest {
 protected:
  // The flags are not an argument of newSettingKey, so they are written straight into the new row
  // afterwards. The key is created as sam, which is why `sam` must be declared, and so
  // initialized, before the members that call this.
  int addKey(const char* name, int actionType, int flags = 0) {
    qmt__newSettingKeyResponse key;
    EXPECT_EQ(answer(service.newSettingKey(sam, name, actionType, key)), kOk);
    sql(text::cat("UPDATE setting_keys SET flags = ", flags, " WHERE id = ", key.id));
    return key.id;
  }

  // Answers with kOk or the fault text, and leaves the response in `created` for add() and for
  // tests that need the last id. The file gets sam's uid and the gid 4242, which has no group name
  // when it is read back.
  std::string create(const Draft& draft) {
    return answer(service.newSettingFromKey(sam, draft.key, draft.target, draft.value.c_str(), draft.rank, -1, -1, -1,
                                            draft.machine, draft.recipe, samUID, 4242, draft.fileUserPerm, 4, 0,
                                            created));
  }

  t__Setting2 read(int id) {
    // Reading as administrator gives the row whatever its permission bits are, so a test can hand
    // the result to a user who could not have fetched it.
    EXPECT_EQ(answer(service.getSetting2ForKeyID(kAdmin, id, found)), kOk);
    // An unreadable setting comes back as an empty list with kOk, so the size has to be checked
    // before __ptr is followed. The copy shares its strings with the response.
    return found.__size == 1 ? *found.__ptr : throw std::runtime_error("no such setting");
  }

  t__Setting2 add(const Draft& draft) {
    EXPECT_EQ(create(draft), kOk);
    return read(created.id);
  }

  using Edit = std::function<void(t__Setting2&)>;
  // Sends the setting back as a whole, with the edit applied. It is taken by value, so the
  // caller's copy stays as it was and can be used again. That copy may be stale, though: a field
  // changed in the row since it was read goes back with its old value.
  std::string update(const char* identity, t__Setting2 s, const Edit& edit) {
    edit(s);
    t__IDResponse response;
    return answer(service.setSetting2(
        identity, s.id, s.key, s.parent, s.relativekey, s.targetname, s.targetcontents, s.targetfileid, s.registry,
        s.type, s.actiontypeid, s.rankname, s.rankid, s.rankvalue, s.scopefamily, s.scopedistribution, s.scopemachine,
        s.scopevirtualrack, s.flags, s.recipeid, s.jobid, s.acl, s.user, s.group, s.perm.user, s.perm.group,
        s.perm.other, s.folder, s.fileuid, s.filegid, s.fileperm.user, s.fileperm.group, s.fileperm.other, response));
  }

  /// The values that a query has put into `found`.
  std::vector<std::string> values(int code) {
    EXPECT_EQ(answer(code), kOk);
    return itemsOf(found, [](const t__Setting2& setting) { return std::string(setting.targetcontents); });
  }

  std::vector<std::string> targets(int code) {
    EXPECT_EQ(answer(code), kOk);
    return itemsOf(ofJob.targetList, [](const t__SettingTarget& target) {
      return text::cat(target.key, ' ', target.targetName, '=', target.targetContents,
                       target.targetID > 0 ? "(file)" : "");
    });
  }

  // The copy belongs to the soap context: nobody frees it by hand, and it must not be used once
  // the context has been cleaned up.
  char* chars(const char* text) { return soap_strdup(service.soap, text); }

  // The order of the members matters from here on, since sam must exist before samUID is queried
  // and before addKey() runs.
  const char* const sam = addUser("sam", {QMPrivilege::SettingCreate, QMPrivilege::SettingAttr,
                                          QMPrivilege::SettingData, QMPrivilege::JobCreate, QMPrivilege::MachineData});
  // These three hold one privilege, the other, and both, so that a refusal can be traced to the
  // one that is lacking. In the remarks below, 7002 is otto's SettingAttr and 7003 is dora's
  // SettingData.
  const char* const dora = addUser("dora", {QMPrivilege::SettingData});
  const char* const otto = addUser("otto", {QMPrivilege::SettingAttr});
  const char* const wanda = addUser("wanda", {QMPrivilege::SettingAttr, QMPrivilege::SettingData});
  const int samUID = std::stoi(sql("SELECT system_uid FROM users WHERE name = 'sam'"));
  const int variable = addKey("site.dns", kSetVariable);
  const int file = addKey("site.motd", kWriteToFile);
  qmt__newSettingResponse created;
  ArrayOfSetting2 found;
  qmt__SettingTargetResponse ofJob;
};

TEST_F(Settings, OneForAMachineIsPreviewedForItAloneAndBoundToItsNextJob) {
  // Others get all three permission bits, so that the recipe's own permissions do not stand in
  // sam's way.
  sql("UPDATE recipes SET other_perm = 7");
  add({.key = variable, .machine = 11});
  // The ids after the user are recipe, family, machine and virtual rack, with -1 for one that is
  // not given.
  EXPECT_THAT(values(service.getSettingsAsIfJob(sam, -1, family.id(), 11, -1, found)), ElementsAre("10.0.0.1"));
  EXPECT_THAT(values(service.getSettingsAsIfJob(sam, -1, family.id(), 12, -1, found)), IsEmpty());
  // This preview names no machine, so it includes a setting that is meant for a single one.
  EXPECT_THAT(values(service.getSettingsAsIfRecipe(sam, family.id(), found)), ElementsAre("10.0.0.1"));

  // IPC_CREAT opens the queue if it exists and makes it otherwise, so the newJob calls find one
  // under the job queue key.
  ASSERT_GE(::msgget(paths::jobQueueKey(), IPC_CREAT | 0660), 0);
  qmt__newJobResponse job;
  // Machine 12 has to come first. After a job for machine 11 the setting would already be bound,
  // and an empty list for machine 12 would prove little.
  ASSERT_EQ(answer(service.newJob(sam, kWeb, 12, 1, job)), kOk);
  EXPECT_THAT(targets(service.getSetVariableSettings2ForJob(sam, job.id, ofJob)), IsEmpty());
  ASSERT_EQ(answer(service.newJob(sam, kWeb, 11, 1, job)), kOk);
  EXPECT_THAT(targets(service.getSetVariableSettings2ForJob(sam, job.id, ofJob)), ElementsAre("site.dns dns=10.0.0.1"));
  EXPECT_THAT(values(service.getSettings2FromFolder(sam, -1, job.id, kActive, found)), ElementsAre("10.0.0.1"));
}

TEST_F(Settings, ARecipeTakesSettingsOnlyFromThoseWhoMayChangeIt) {
  sql("UPDATE recipes SET other_perm = 4");
  EXPECT_EQ(create({.key = variable, .recipe = kWeb}), kForbidden);
  const t__Setting2 global = add({.key = variable});
  const auto intoRecipe = [](t__Setting2& setting) { setting.recipeid = kWeb; };
  // Moving an existing setting into the recipe is held to the same rule as creating it there. The
  // refused update changed nothing, so the same snapshot serves again once others may write to the
  // recipe (6 instead of 4).
  EXPECT_EQ(update(sam, global, intoRecipe), kForbidden);

  sql("UPDATE recipes SET other_perm = 6");
  EXPECT_EQ(update(sam, global, intoRecipe), kOk);
}

TEST_F(Settings, ListsHoldOnlyWhatTheCallerMayReadAndAJobsFilesComeById) {
  // At 127 characters a value is kept in a file even for a variable, whereas "short" stays in the
  // row; the "(file)" marks below show which happened.
  const std::string longValue(127, 'x');
  const int append = addKey("site.hosts", kAppendToFile);
  add({.key = variable, .value = longValue});
  add({.key = file, .target = "/etc/motd"});
  add({.key = append, .target = "/etc/hosts", .value = "short"});
  add({.key = append, .target = "/etc/long", .value = longValue});
  const int job = addJob(11, "sam");
  // The comparison yields 1 or 0, so others may read (4) the setting for /etc/hosts and get no
  // access (0) to the rest. The same statement binds the settings to the job.
  sql(text::cat("UPDATE settings2 SET other_perm = 4 * (targetname = '/etc/hosts'), jobid = ", job));

  // A variable comes with its contents even when these live in a file. The write and append lists
  // leave such contents empty and give the file id instead.
  EXPECT_THAT(targets(service.getSetVariableSettings2ForJob(sam, job, ofJob)),
              ElementsAre("site.dns dns=" + longValue + "(file)"));
  EXPECT_THAT(targets(service.getWriteToFileSettings2ForJob(sam, job, ofJob)),
              ElementsAre("site.motd /etc/motd=(file)"));
  EXPECT_THAT(targets(service.getAppendToFileSettings2ForJob(sam, job, ofJob)),
              ElementsAre("site.hosts /etc/hosts=short", "site.hosts /etc/long=(file)"));

  // dora must be able to read the job before its settings are considered at all. Once she can, the
  // list drops the settings she may not read without an error.
  EXPECT_EQ(answer(service.getAppendToFileSettings2ForJob(dora, job, ofJob)), kForbidden);
  sql("UPDATE jobs SET other_perm = 4");
  EXPECT_THAT(targets(service.getAppendToFileSettings2ForJob(dora, job, ofJob)),
              ElementsAre("site.hosts /etc/hosts=short"));
  EXPECT_THAT(values(service.getAllSettings2FromFolder(dora, kActive, found)), ElementsAre("short"));
  // `created` still holds the last setting added, /etc/long, which dora may not read. She gets kOk
  // and an empty list, so the answer does not tell her that it exists.
  EXPECT_THAT(values(service.getSetting2ForKeyID(dora, created.id, found)), IsEmpty());
}

TEST_F(Settings, AListThatCannotBeReadIsAFault) {
  add({.key = file});
  // No file with this id is made here, so loading the contents fails. The list must then fail as a
  // whole and not come back short.
  sql("UPDATE settings2 SET targetfileid = 9999");
  EXPECT_THAT(answer(service.getSettingsAsIfJob(sam, 0, 1, 11, 2, found)),
              HasSubstr("Server: Failed to get setting data as if job: recipe (id = 0),  family (id = 1), for machine "
                        "(id = 11) in VRack (id = 2). | Database error"));
  EXPECT_THAT(answer(service.getSettingsAsIfRecipe(sam, 1, found)),
              HasSubstr("Server: Failed to get setting data as if recipe: family (id = 1)."));
}

TEST_F(Settings, KeysAreCheckedAndListedWithTheirFlags) {
  qmt__validateKeyResponse valid;
  EXPECT_EQ(answer(service.ValidateKeyName("a.B_1+-", valid)), kOk);
  EXPECT_EQ(answer(service.ValidateKeyName("a b", valid)), "400");

  // "site.dns" clashes with the key that the fixture has made.
  const std::tuple<const char*, int, std::string> refused[] = {
      {"site.dns", kSetVariable, "Setting key with the same name already exists."},
      {"a b", kSetVariable, "Setting key name has invalid characters."},
      {"a", 99, "No available action type record exists for action type (id = 99)."}};
  for (qmt__newSettingKeyResponse key; const auto& [name, type, detail] : refused) {
    EXPECT_EQ(answer(service.newSettingKey(sam, name, type, key)),
              text::cat("Client: Unable to create new setting key '", name, "'. | ", detail));
  }

  // The fixture's own keys have to go as well, because an empty list is reported as status -1
  // inside a successful answer.
  sql("DELETE FROM setting_keys");
  qmt__getSettingKeysResponse keys;
  ASSERT_EQ(answer(service.getSettingKeys(ann, keys)), kOk);
  EXPECT_EQ(keys.status, -1);
  // Each flag value is a single bit: 1 shows up as multi-value, 8 as template and 16 as secure,
  // hence 100, 010 and 001. The list follows the order of creation here, not that of the names.
  addKey("multi", kAppendToFile, 1);
  addKey("template", kSetVariable, 8);
  addKey("secure", kSetVariable, 16);
  ASSERT_EQ(answer(service.getSettingKeys(ann, keys)), kOk);
  EXPECT_EQ(keys.status, 0);
  const auto describe = [](const t__SettingKey& key) {
    return text::cat(key.keyName, ' ', key.actionTypeId, ' ', key.isMultiValue, key.isTemplate, key.isSecure);
  };
  EXPECT_THAT(itemsOf(keys.keys, describe), ElementsAre("multi 3 100", "template 1 010", "secure 1 001"));
}

TEST_F(Settings, AnybodyListsActionTypesByNameAndRanksByValue) {
  const char* eve = addUser("eve");
  ArrayOfSettingActionType types;
  ASSERT_EQ(answer(service.getSettingActionTypes(eve, types)), kOk);
  // The SQL helper's text has '|' between columns and a newline between rows. Joining the list the
  // same way compares contents and order in one step.
  EXPECT_EQ(text::join(itemsOf(types, [](auto& t) { return text::cat(t.typeID, '|', t.actionAction); }), "\n"),
            sql("SELECT id, name FROM setting_action_types ORDER BY name"));
  ArrayOfSettingRank ranks;
  ASSERT_EQ(answer(service.getSettingRanks(eve, ranks)), kOk);
  EXPECT_EQ(text::join(itemsOf(ranks, [](auto& r) { return text::cat(r.rankID, '|', r.name, '|', r.rank); }), "\n"),
            sql("SELECT id, name, rank FROM setting_ranks ORDER BY rank"));
}

TEST_F(Settings, ANewOneIsItsCreatorsAndATemplateIsInstantiatedOnce) {
  sql("UPDATE recipes SET other_perm = 6");
  // The key is a template (8) and secure (16). The first setting for "node.eth0" makes a key of
  // that name, which keeps the type and the secure bit but drops the template bit: 24 becomes 16.
  // The second setting must reuse that key, or the query below would return two rows.
  const int pattern = addKey("node.any", kWriteToFile, 8 | 16);
  add({.key = pattern, .target = "node.eth0"});
  const t__Setting2 s = add({.key = pattern, .target = "node.eth0", .value = "secret", .recipe = kWeb});
  EXPECT_EQ(sql("SELECT type_id, flags FROM setting_keys WHERE key_name = 'node.eth0'"), "2|16");
  EXPECT_EQ(text::cat(s.key, ' ', s.targetcontents, ' ', s.type, ' ', s.rankname, ' ', s.recipeid, ' ', s.isSecure),
            "node.eth0 secret Write To File Machine 1 1");
  // The row itself is open to its creator alone (600), while the file takes the mode from the
  // draft: 6, 4 and 0.
  EXPECT_EQ(text::cat(s.user, ':', s.group, ' ', s.perm.user, s.perm.group, s.perm.other), "sam:sam 600");
  EXPECT_EQ(text::cat(s.fileuser, ':', s.filegroup, ' ', s.fileperm.user, s.fileperm.group, s.fileperm.other),
            "sam:(unknown) 640");
}

TEST_F(Settings, ABadDraftIsRefused) {
  const std::string unable = "Client: Unable to create new setting. | ";
  // Several faults in one draft's parameters are reported together, as the first case shows. The
  // last draft is refused although its key is a variable: at 127 characters the value needs a
  // file, and so a valid mode. The same -1 passes further down with a short value.
  const std::pair<Draft, std::string> cases[] = {
      {{.key = 0, .value = ""},
       "Client: Bad request parameter. | Invalid setting key ID (0). Invalid (NULL or empty) contents. "},
      {{.key = 999}, unable + "No available setting key record exists for setting key (id = 999)."},
      {{.key = file, .rank = 99}, unable + "No available setting rank record exists for setting rank (id = 99)."},
      {{.key = variable, .target = "my var"},
       unable + "Invalid target name 'my var'. Suggested replacement is 'my.var'."},
      {{.key = file, .fileUserPerm = 39}, kBadPermissions},
      {{.key = variable, .value = std::string(127, 'x'), .fileUserPerm = -1}, kBadPermissions}};
  for (const auto& [draft, expected] : cases) EXPECT_EQ(create(draft), expected);
  // A refused draft must not leave a row behind.
  EXPECT_EQ(sql("SELECT count(*) FROM settings2"), "0");
  EXPECT_EQ(create({.key = variable, .fileUserPerm = -1}), kOk) << "a value in the row has no file to mind";
}

TEST_F(Settings, WhatAnUpdateChangesDecidesWhoMayMakeIt) {
  const int id = add({.key = variable}).id;
  // The two edits need different privileges: a new value takes SettingData, a move to another
  // folder SettingAttr. Once others may write to the row, dora can make just the first, and otto
  // is refused it.
  const Edit newValue = [&](auto& s) { s.targetcontents = chars("new"); };
  const Edit toDeleted = [](auto& s) { s.folder = kDeleted; };
  EXPECT_EQ(update(sam, read(id), [](auto& s) { s.relativekey = nullptr; }), kOk);
  EXPECT_EQ(update(ann, read(id), [](auto& s) { s.flags = -1; }), kForbidden);
  EXPECT_EQ(update(sam, read(id), [](auto& s) { s.perm.other = 4; }), kOk);
  // dora has the privilege for data, but others may only read the row so far (4), and the log
  // names that as the reason.
  EXPECT_EQ(update(dora, read(id), newValue), kForbidden);
  EXPECT_THAT(daemonLog(), HasSubstr(text::cat("'dora' does not have write permissions for setting ", id, '.')));

  EXPECT_EQ(update(sam, read(id), [](auto& s) { s.perm.other = 6; }), kOk);
  EXPECT_EQ(update(dora, read(id), toDeleted), kForbidden);
  EXPECT_EQ(update(otto, read(id), newValue), kForbidden);
  EXPECT_EQ(update(otto, read(id), [](auto& s) { s.perm.other = 7; }), kOk) << "giving it away takes 7002 alone";
  EXPECT_EQ(update(dora, read(id), newValue), kOk);
  // Folder 1 shows that dora's refused move left no trace, and lmb names the user whose update was
  // written last.
  EXPECT_EQ(sql("SELECT targetcontents, folder, lmb FROM settings2"), "new|1|dora");

  // The update succeeds with these fields altered, yet the row keeps its own values, so a setting
  // cannot change its key or type this way.
  const Edit keptFields = [&](auto& s) {
    s.key = s.relativekey = s.type = chars("other");
    s.parent = s.registry = s.actiontypeid = s.flags = s.jobid = s.acl = 2;
  };
  EXPECT_EQ(update(sam, read(id), keptFields), kOk);
  EXPECT_EQ(sql("SELECT key, relative_key, type, parent, registry, actiontypeid, flags, jobid, acl FROM settings2"),
            "site.dns||Set Variable|-1|-1|1|0|-1|-1");
}

TEST_F(Settings, AnUpdateTellsOnlyThoseWhoMayReadTheSettingWhetherItMatches) {
  // QM_SF_SECURE is a bit number, so it is shifted to make the mask that addKey() stores.
  const t__Setting2 secret = add({.key = addKey("site.password", kSetVariable, 1 << QM_SF_SECURE), .value = "hunter2"});
  const Edit rightGuess = [](auto&) {};
  const Edit wrongGuess = [&](auto& s) { s.targetcontents = chars("hunter3"); };
  // Both guesses must meet the same refusal. If the right one passed as an update without changes,
  // the answer would give the value away.
  for (const char* stranger : {ann, dora, otto, wanda}) {
    EXPECT_EQ(update(stranger, secret, rightGuess), kForbidden);
    EXPECT_EQ(update(stranger, secret, wrongGuess), kForbidden);
  }
  // wanda holds both privileges, so it is the permission bits on the row that stop her.
  EXPECT_THAT(daemonLog(),
              HasSubstr(text::cat("'wanda' does not have write permissions for setting ", secret.id, '.')));

  EXPECT_EQ(update(sam, secret, rightGuess), kOk);
  EXPECT_EQ(update(sam, secret, [](auto& s) { s.perm.other = 4; }), kOk);
  // The setting is read afresh because `secret` still says 0 for others while the row now says 4.
  // Sending the old bits back would be a change, which ann may not make.
  EXPECT_EQ(update(ann, read(secret.id), rightGuess), kOk) << "a reader knows the value already";
  EXPECT_EQ(update(ann, read(secret.id), wrongGuess), kForbidden);
  EXPECT_EQ(update(sam, read(secret.id), wrongGuess), kOk);
  EXPECT_STREQ(read(secret.id).targetcontents, "hunter3");
}

TEST_F(Settings, OneWhoMayWriteButNotReadTheSettingChangesItAsAWhole) {
  const t__Setting2 secret = add({.key = addKey("site.password", kSetVariable, 1 << QM_SF_SECURE), .value = "hunter2"});
  // The value 2 grants others write without read.
  ASSERT_EQ(update(sam, secret, [](auto& s) { s.perm.other = 2; }), kOk);
  // Read after the change, so that the permission bits sent below agree with the row and the right
  // guess really differs in nothing.
  const t__Setting2 writable = read(secret.id);
  const Edit rightGuess = [](auto&) {};
  const Edit wrongGuess = [&](auto& s) { s.targetcontents = chars("hunter3"); };

  // Every field counts as changed, so both guesses take 7002 and 7003, of which dora and otto lack one each.
  for (const char* stranger : {dora, otto}) {
    EXPECT_EQ(update(stranger, writable, rightGuess), kForbidden);
    EXPECT_EQ(update(stranger, writable, wrongGuess), kForbidden);
  }
  EXPECT_EQ(update(wanda, writable, rightGuess), kOk);
  EXPECT_EQ(sql("SELECT lmb FROM settings2"), "wanda") << "written, since wanda cannot know that nothing differs";
  EXPECT_EQ(update(wanda, writable, wrongGuess), kOk);
  EXPECT_STREQ(read(secret.id).targetcontents, "hunter3");
}

TEST_F(Settings, ABadUpdateIsRefused) {
  const t__Setting2 setting = add({.key = variable});
  const std::string bad = "Client: Bad request parameter. | ";
  // Each edit works on its own copy of the valid setting, so the cases do not build on one
  // another. An empty rank name is a fault beside a bad setting or rank id, but alone it passes,
  // as the last case shows. Claiming the type "Write To File" does not get 'a b' accepted: the
  // name is judged as that of a variable, like 'my var' in a draft.
  const std::pair<Edit, std::string> cases[] = {
      {[](auto& s) { s.key = s.targetname = nullptr; }, bad + "Invalid (NULL) key name. Invalid (NULL) target name. "},
      {[&](auto& s) { s.id = 0, s.rankname = chars(""); }, bad + "Invalid setting ID (0). Invalid (empty) rank name. "},
      {[&](auto& s) { s.rankid = 0, s.rankname = chars(""); },
       bad + "Invalid rank ID (0). Invalid (empty) rank name. "},
      {[](auto& s) { s.group = nullptr; }, bad + "Invalid (NULL or empty) group name (of owner). "},
      {[](auto& s) { s.id = 99; },
       "Client: Unable to get setting data. | No available setting record exists for setting (id = 99)."},
      {[&](auto& s) { s.targetname = chars("a b"), s.type = chars("Write To File"); },
       "Client: Unable to create new setting. | Invalid target name 'a b'. Suggested replacement is 'a.b'."},
      {[&](auto& s) { s.rankname = chars(""); }, kOk}};
  for (const auto& [edit, expected] : cases) EXPECT_EQ(update(sam, setting, edit), expected);
}

TEST_F(Settings, AnUpdateNeitherAdoptsAFileNorSetsSpecialBits) {
  const t__Setting2 setting = add({.key = file});
  // Even owner and mode agree, so the library would take it for the setting's own.
  const int other = add({.key = file, .value = "another's"}).targetfileid;
  // The update claims another setting's file as its own. The contents must be stored, but under a
  // different file id, or the two settings would share one file from then on.
  ASSERT_EQ(update(sam, setting, [&](auto& s) { s.targetfileid = other, s.targetcontents = chars("another's"); }), kOk);
  EXPECT_NE(read(setting.id).targetfileid, other);
  EXPECT_STREQ(read(setting.id).targetcontents, "another's");

  for (const int claimedFile : {other, 0}) {
    // 39 is octal 47, so as the owner digit of a mode it would give 04700, which carries the
    // set-user-ID bit. The refusal must not depend on which file the update claims.
    EXPECT_EQ(update(sam, setting, [&](auto& s) { s.targetfileid = claimedFile, s.fileperm.user = 39; }),
              kBadPermissions);
  }
}

}  // namespace
