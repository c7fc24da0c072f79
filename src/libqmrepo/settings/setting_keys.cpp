/*
 * Loads, checks and stores setting keys. A constructor given an id or a name looks the key up
 * through load(), which goes by the id where there is one and by the name otherwise. A push ends
 * in store(), which runs checkNewKey() before an insert only, so changing a stored key is not
 * stopped by its own name.
 */
#include "libqmrepo/settings/setting_keys.h"

#include <algorithm>
#include <utility>

#include "libqmrepo/record/loaded.h"

const RecordType<QMSettingKey> QMSettingKey::kType{
    .table = {"setting_keys",
              {{"id", &QMSettingKey::id_},
               {"key_name", &QMSettingKey::key_},
               {"type_id", &QMSettingKey::action_type_id_},
               {"flags", &QMSettingKey::flags_}}},
    .statements = {.load = QM_STMT_getSettingKey, .insert = QM_STMT_newSettingKey, .update = QM_STMT_newSettingKey},
    .loading = {.prefix = "getFromDatabase"},
    .pushing = {.unchecked = {}, .noNewID = "Unable to get new setting key id, setting key not created"},
    .stored = Stored::UnlessMinusOne,
};

// A failed lookup is not reported here; callers ask isUpToDate() afterwards, as settings.cpp does.
QMSettingKey::QMSettingKey(Repo* repository, int id) : Record(repository, id) { tryLoad(); }

QMSettingKey::QMSettingKey(Repo* repository, std::string key) : Record(repository), key_(std::move(key)) { tryLoad(); }

QMSettingKey::QMSettingKey(Repo* repository, std::string key, int type, const QMSettingFlagSet& flags)
    : Record(repository), key_(std::move(key)), action_type_id_(type), flags_(flags) {}

// Compares names alone, so a stored key finds itself.
bool QMSettingKey::exists() const { return anyRow("exists", {}, Where("key_name = ?", key_)); }

void QMSettingKey::removeFromDatabase() {
  if (!isStored()) getFromDatabase();
  removeRow(QM_STMT_removeSettingKey);
}

// The action type and the other flags carry over from the template, so "node.<interface>.ip" can
// become "node.eth0.ip" with the same behaviour.
void QMSettingKey::makeInstance(const std::string& key) {
  setNew();
  key_ = key;
  flags_.reset(QM_SF_TEMPLATE);
}

void QMSettingKey::load() {
  if (isStored()) {
    loadFirst(Where("id = ?", id_), "No such ID");
  } else {
    loadFirst(Where("key_name = ?", key_), "No such name");
  }
}

void QMSettingKey::store() {
  if (!isStored()) checkNewKey();
  writeRow();
}

void QMSettingKey::checkNewKey() const {
  demand<QMDuplicateKeyException>(!exists(), pushFailure("setting key already exists."));
  std::string safer;
  std::string reason;
  if (!flags_.isSet(QM_SF_BUILTIN) && libqmrepo_validate_key_name(key_, safer, reason) < 0)
    throw QMInvalidKeyException(pushFailure(reason));
  // -1 is what a key built from a name alone still has if its lookup found nothing.
  demand(action_type_id_ != -1, "pushToDatabase action type not set on insert.");
}

void getSettingKeys(Repo* repo, std::vector<QMSettingKey>& keyVec) {
  query(repo, QM_STMT_getSettingKeys, "SELECT id FROM setting_keys ORDER BY id").appendTo(keyVec, [&](Stmt& row) {
    return loaded<QMSettingKey>(repo, row.collectInteger());
  });
}

// For "my key" it returns -1 and offers "my.key". On success neither output string is touched.
int libqmrepo_validate_key_name(const std::string& key_name, std::string& updated_string, std::string& errmsg) {
  std::string safer = libqmrepo_safe_printable_string(key_name);
  std::ranges::replace(safer, ' ', '.');
  std::ranges::replace(safer, '\t', '.');
  if (safer == key_name) return 0;
  errmsg = text::cat("Key name not allowed as provided. Safer version is \"", safer, '"');
  updated_string = std::move(safer);
  return -1;
}
