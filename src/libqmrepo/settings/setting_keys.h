// A setting key names one kind of value, such as "job.reports.email", and fixes the action type and the flags of
// every setting that is made from it.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"
#include "libqmrepo/settings/setting_flags.h"

/// Needs no checkInvariants: a push that inserts makes the checks, and one that updates makes none.
class QMSettingKey : public Record<QMSettingKey> {
 public:
  QMSettingKey(Repo* repository, int id);
  QMSettingKey(Repo* repository, std::string key);
  /// A new key; nothing is looked up.
  QMSettingKey(Repo* repository, std::string key, int type, const QMSettingFlagSet& flags);

  /// Whether a key is stored under this one's name.
  bool exists() const;
  /// The settings that name the key stay.
  void removeFromDatabase();

  const std::string& getKey() const { return key_; }
  /// The id of the action type.
  int getTypeID() const { return action_type_id_; }
  QMSettingFlagSet getFlags() const { return flags_; }

  QMSettingKey& setFlags(const QMSettingFlagSet& flags) { return set(flags_, flags); }
  /// Turns a template into a new key of this name, which the next push inserts.
  void makeInstance(const std::string& key);

 private:
  friend Record;
  static const RecordType<QMSettingKey> kType;
  explicit QMSettingKey(Repo* repository) : Record(repository) {}
  void load();
  void store();
  void checkNewKey() const;

  std::string key_;
  int action_type_id_ = -1;
  QMSettingFlagSet flags_;
};

/// Appends all keys in id order. Throws QMRepoException.
void getSettingKeys(Repo* repo, std::vector<QMSettingKey>& keyVec);

/// 0 for a name of letters, digits and ".-+_". Otherwise -1, and `updated_string` has "." for each other character.
int libqmrepo_validate_key_name(const std::string& key_name, std::string& updated_string, std::string& errmsg);
