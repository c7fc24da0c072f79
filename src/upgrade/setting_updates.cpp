/*
 * Adds, removes and flags setting keys, and brings the stored settings into line with them. Keys
 * and settings carry flags of their own, so a step that makes a key unsafe or secure also has to
 * update the rows of settings2. The checks run through findKey, which takes a missing key as an
 * answer, or through loadKey, which takes it as an error. New keys are written by storeKeys alone,
 * which marks them as builtin.
 */
#include <map>

#include "libqmrepo/settings/ranks.h"
#include "libqmrepo/settings/settings.h"
#include "libqmrepo/sqlite/query.h"
#include "upgrade/changes.h"

namespace {

constexpr const char* kPasswordKeys[] = {"node.admin.password", "node.domain.password"};

// Fetches only if the constructor did not leave the key up to date. For an unknown name
// QMNoMatchException comes out, and findKey relies on that.
QMSettingKey loadKey(Repo* repo, const std::string& name) {
  QMSettingKey key(repo, name);
  if (!key.isUpToDate()) key.getFromDatabase();
  return key;
}

// Only the missing match becomes an empty result. Other errors pass through, so a failed read is
// not mistaken for a missing key.
std::optional<QMSettingKey> findKey(Repo* repo, const std::string& name) {
  try {
    return loadKey(repo, name);
  } catch (const QMNoMatchException&) {
    return std::nullopt;
  }
}

/// Whether the key is there, with the flag if one is named.
Check hasKey(std::string name, std::optional<int> flag = std::nullopt) {
  // The name moves into the closure because the check runs after this function has returned.
  return [name = std::move(name), flag](const UpdateContext& context) {
    const auto key = failingAs(context.name("IsApplied"), [&] { return findKey(context.repo, name); });
    return key && (!flag || key->getFlags().isSet(*flag));
  };
}

/// Whether the key has the flag. It has to be there.
Check hasFlag(std::string name, int flag) {
  return [name = std::move(name), flag](const UpdateContext& context) {
    return failingAs(context.name("IsApplied"), [&] { return loadKey(context.repo, name).getFlags().isSet(flag); });
  };
}

// The key is taken by value, so the caller's object keeps its old flags. Flags that are already
// set are kept.
void addFlag(QMSettingKey key, int flag) { key.setFlags(key.getFlags().set(flag)).pushToDatabase(); }

// Lets the key lists name an action type by its text, while the key itself stores the id that this
// repository has for it.
std::map<std::string, int> actionTypeIds(Repo* repo) {
  std::vector<QMSettingActionType> types;
  std::string errmsg;
  if (getSettingActionTypes(repo, types, errmsg) != 0) {
    throw QMRepoException("Failed to get setting action types: " + errmsg);
  }
  std::map<std::string, int> ids;
  for (const auto& type : types) ids[type.action_action] = type.id;
  return ids;
}

void storeKeys(Repo* repo, const std::vector<BuiltinKey>& keys) {
  auto typeIds = actionTypeIds(repo);
  for (const auto& key : keys) {
    // "job.hw.disks" is stored with its multivalue and unsafe flags plus builtin, and a key listed
    // by name alone with builtin only.
    QMSettingKey(repo, key.name, typeIds[key.actionType], QMSettingFlagSet(key.moreFlags).set(QM_SF_BUILTIN))
        .pushToDatabase();
  }
}

/// The library scrambles a value when it writes a setting of a secure key.
void rewritePlainValues(const UpdateContext& context, const char* key) {
  // The flag constants are bit positions, so they are shifted before they can serve as a mask in
  // SQL.
  constexpr int kSecureBit = 1 << QM_SF_SECURE;
  // Rows with the secure bit are left out, so their values are not written again. Without
  // coalesce, a row whose flags are NULL would fail the comparison and keep its plain value.
  const auto plain =
      query(context.repo, "SELECT id FROM settings2 WHERE key = ? AND coalesce(flags, 0) & ? = 0", key, kSecureBit)
          .column<int>();
  for (const int id : plain) {
    std::vector<QMSetting2> settings;
    std::string errmsg;
    // The setting is read and written back as it is, for the write itself does the work. The key
    // must be flagged as secure before this.
    if (getSetting2ForKey(context.repo, id, settings, errmsg) < 0 ||
        setSetting2Info(context.repo, settings.at(0).user_name, &settings.at(0), errmsg) < 0) {
      throw QMUpdateException(context.name("Apply: ") + errmsg);
    }
  }
}

}  // namespace

// The members are initialized from left to right, so the name of the probe key is read before the
// list is moved away. at() throws if probe lies outside the list.
Change addKeys(std::vector<BuiltinKey> keys, std::size_t probe) {
  return {hasKey(keys.at(probe).name),
          [keys = std::move(keys)](const UpdateContext& context) { storeKeys(context.repo, keys); }};
}

Change addMissingKeys(std::vector<BuiltinKey> keys, std::size_t probe) {
  return {hasKey(keys.at(probe).name), [keys = std::move(keys)](const UpdateContext& context) {
            auto missing = keys;
            // If one of two keys is there, only the other is stored. The list is copied first
            // because the captured one is const.
            std::erase_if(missing, [&](const BuiltinKey& key) { return findKey(context.repo, key.name).has_value(); });
            storeKeys(context.repo, missing);
          }};
}

// Counts as applied when the key is absent, so loadKey normally finds it when the change runs.
Change removeKey(const std::string& name) {
  return {negated(hasKey(name)), [name](const UpdateContext& context) {
            failingAs(context.name("Apply"), [&] { loadKey(context.repo, name).removeFromDatabase(); });
          }};
}

Change flagTemplateKeys() {
  const auto apply = [](const UpdateContext& context) {
    for (const char* name :
         {"job.<drivename>.label", "node.<interface>.broadcast", "node.<interface>.domain", "node.<interface>.hostname",
          "node.<interface>.ip", "node.<interface>.netmask", "node.<interface>.networkName",
          "node.<interface>.use_dhcp", "node.<interface>.gateway", "node.<interface>.metric"}) {
      const auto key = findKey(context.repo, name);
      // Unlike in the checks, a missing key is an error here: the step fails and the flags set so
      // far are rolled back.
      if (!key) throw QMUpdateException(context.name("Apply: Unable to find setting key ") + name);
      addFlag(*key, QM_SF_TEMPLATE);
    }
  };
  // This is the last key of the list. As the driver commits a step whole, its flag stands for
  // those of the others.
  return {hasFlag("node.<interface>.metric", QM_SF_TEMPLATE), apply};
}

Change flagUnsafeSettings() {
  const auto apply = [](const UpdateContext& context) {
    constexpr std::string_view kUnsafeKeys =
        "('job.enable.aspnetv', 'job.fileversion.method', 'job.sodeps.searchdirs', 'job.vmdk.vmwareTools',"
        " 'job.vmtools.compat', 'job.vmtools.packageid', 'node.nsswitch.entry')";
    const auto reflag = [&](std::string_view table, std::string_view key, std::string_view condition) {
      // Clears the unsafe bit, then sets it again where the IN test gives 1. Say the bit is 3 and
      // flags are 12: & ~8 leaves 4, and a listed key gets 1 << 3 added and ends at 12, while any
      // other key ends at 4. So the step also takes the flag away from keys that are not listed.
      const auto flags = text::cat("coalesce(flags, 0) & ~", 1 << QM_SF_UNSAFE, " | ((", key, " IN ", kUnsafeKeys,
                                   ") << ", int{QM_SF_UNSAFE}, ")");
      updateRow(context.repo, table, {{"flags", flags}}, condition);
    };
    failingAs("Unable to update unsafe settings: ", [&] {
      reflag("setting_keys", "key_name", "");
      // Settings are changed only if their folder is found in folders. The keys have no such
      // condition.
      reflag("settings2", "key", "folder IN (SELECT id FROM folders)");
    });
  };
  // Of the keys listed above, this is the one that addInitialKeys adds without the unsafe flag, so
  // the flag shows that this step has run.
  return {hasFlag("job.vmtools.compat", QM_SF_UNSAFE), apply};
}

// For each key the order is fixed. The key becomes secure first, so that writing a setting
// scrambles it. Then the plain values are rewritten, and only then do all its rows get the secure
// bit, because rewritePlainValues finds its rows by the lack of that bit.
Change securePasswords() {
  const auto apply = [](const UpdateContext& context) {
    for (const char* name : kPasswordKeys) {
      const QMSettingKey key(context.repo, name);
      if (!key.isUpToDate()) {
        throw QMUpdateException(text::cat("Update5180Apply: '", name, "' expected, but does not exist!"));
      }
      addFlag(key, QM_SF_SECURE);
      rewritePlainValues(context, name);
      constexpr int kFlags = 1 << QM_SF_BUILTIN | 1 << QM_SF_SECURE;
      // This replaces the flags of each row: builtin and secure are set, and others that it had
      // are gone.
      applyAction(context.repo, text::cat("UPDATE settings2 set flags=", kFlags, " WHERE key='", name, "'"));
    }
  };
  return {hasKey(kPasswordKeys[0], QM_SF_SECURE), apply};
}

// The probe is the first entry, "job.build.type". An entry that is just a name has no further
// flags and the action type "Set Variable".
Change addInitialKeys() {
  return addKeys({
      {"job.build.type", {QM_SF_UNSAFE}},
      {"job.enable.are", {QM_SF_UNSAFE}},
      {"job.enable.shell", {QM_SF_UNSAFE}},
      {"job.fileversion.method", {QM_SF_UNSAFE}},
      {"job.are.runtime", {QM_SF_UNSAFE}},
      "job.build.debug",
      {"job.<drivename>.label", {QM_SF_UNSAFE}},
      {"job.embed.rootfs", {QM_SF_UNSAFE}},
      {"job.hw.disks", {QM_SF_MULTIVALUE, QM_SF_UNSAFE}},
      "job.ramdisk.padmb",
      "job.repofs.run-parts-before-mount",
      "job.resource.memory",
      "job.rootfs.padmb",
      "job.vmdk.esx",
      "job.vmdk.scsi",
      "job.vmdk.swapmb",
      "job.vmdk.syncTime",
      "node.<interface>.broadcast",
      "node.<interface>.domain",
      "node.<interface>.hostname",
      "node.<interface>.ip",
      "node.<interface>.netmask",
      "node.<interface>.networkName",
      "node.<interface>.use_dhcp",
      "node.initrd.padmb",
      {"node.mesg.servers", {QM_SF_MULTIVALUE}},
      {"node.mesgsrv.append", {QM_SF_MULTIVALUE}},
      {"node.mesgsrv.prepend", {QM_SF_MULTIVALUE}},
      {"node.network.if", {QM_SF_MULTIVALUE}},
      "node.vmdk.padmb",
      "server.qmadmin.ip",
      "server.qmadmin.port",
      "job.are.all",
      "job.are.binaries",
      "job.are.daemons",
      "job.are.devel",
      "job.are.etc",
      "job.are.etc+",
      "job.are.java",
      "job.are.local",
      "job.are.opt",
      "job.are.pam",
      "job.are.perl",
      "job.are.python",
      "job.are.share",
      "job.are.solibs",
      "job.are.var",
      "job.are.X11",
      "job.ec2.directory",
      "job.ec2.sshusepassword",
      {"job.enable.first", {}, "Write To File"},
      {"job.enable.last", {}, "Write To File"},
      "job.group.force_local",
      "job.gshadow.force_local",
      "job.kernel.args",
      "job.kernel.rhel5",
      "job.nsswitch.use_local",
      "job.passwd.force_local",
      "job.passwd.use_local",
      "job.rootfs.options",
      "job.shadow.force_local",
      "job.shadow.use_local",
      {"job.shm.options", {QM_SF_UNSAFE}},
      {"job.sodeps.searchdirs", {QM_SF_UNSAFE}},
      "job.syslog.local",
      "job.timezone.force_local",
      "job.vmtools.compat",
      {"job.vmtools.packageid", {QM_SF_UNSAFE}},
      {"node.kernel.modules", {QM_SF_MULTIVALUE}},
      {"node.nsswitch.entry", {QM_SF_MULTIVALUE, QM_SF_UNSAFE}},
      {"node.route.entry", {QM_SF_MULTIVALUE}},
      {"job.enable.aspnetv", {QM_SF_UNSAFE}},
      "job.network.workgroup",
      {"job.vmdk.vmwareTools", {QM_SF_UNSAFE}},
      "job.windows.organization",
      "job.windows.owner",
      "node.<interface>.gateway",
      "node.<interface>.metric",
      "node.windows.hasvolumelicense",
      "node.windows.product_key",
      "job.syslog.target",
  });
}
