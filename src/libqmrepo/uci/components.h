// A UCI component is one item that a user is asked to fill in: a label, a type, the setting key that receives the
// answer, and the values to choose from.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"
#include "libqmrepo/uci/groupings.h"
#include "libqmrepo/uci/types.h"

/// Found by its id or, if it is public, by its name. Only the names of public components are unique.
class UCIComponent : public Record<UCIComponent> {
 public:
  explicit UCIComponent(Repo* repo) : Record(repo) {}
  UCIComponent(Repo* repo, int id);
  UCIComponent(Repo* repo, std::string name);
  /// A new component that is not public. Reads nothing.
  UCIComponent(Repo* repo, std::string name, std::string displayText, const UCIType& type, int settingKeyId);

  static void getAllComponents(Repo* repo, std::vector<UCIComponent>& components);
  static UCIObjectType getUCIObjectType() { return UCI_OBJ_TYPE_COMPONENT; }

  /// Whether a public component of this name is stored.
  bool exists() const;
  /// Its values go with it; the groupings that place it in tables stay.
  void removeFromDatabase();
  void getParentTables(std::vector<UCIComponentGrouping>& parents) const {
    getUCIParentsForObject(repo_, *this, parents);
  }

  const std::string& getName() const { return name_; }
  const std::string& getDisplayText() const { return display_text_; }
  UCIType getUCIType() const { return uci_type_; }
  int getSettingKeyID() const { return setting_key_id_; }
  bool isPublic() const { return is_public_; }
  /// Replaces the list with the values, in display order.
  void getContents(std::vector<std::string>& values) const { values = contents_; }

  UCIComponent& setName(const std::string& name) { return set(name_, name); }
  UCIComponent& setDisplayText(const std::string& displayText) { return set(display_text_, displayText); }
  UCIComponent& setUCIType(const UCIType& type) { return set(uci_type_, type).set(uci_type_id_, type.getID()); }
  UCIComponent& setSettingKeyID(int settingKeyId) { return set(setting_key_id_, settingKeyId); }
  UCIComponent& setPublic(bool isPublic) { return set(is_public_, isPublic); }
  UCIComponent& setContents(const std::vector<std::string>& values) { return set(contents_, values); }

  /// Whether both name the same row.
  bool operator==(const UCIComponent& other) const { return isStored() && id_ == other.id_; }

 private:
  friend Record;
  static const RecordType<UCIComponent> kType;
  void tryLoadOrPlaceholder();
  void load();
  void loadRelated();
  void check() const;
  void store();
  void writeContents(const std::vector<std::string>& values) const;
  Where samePublicName() const { return Where("name = ? AND is_public != 0", name_); }

  std::string name_;
  std::string display_text_;
  int uci_type_id_ = -1;
  UCIType uci_type_{repo_};
  int setting_key_id_ = -1;
  bool is_public_ = false;
  std::vector<std::string> contents_;
};
