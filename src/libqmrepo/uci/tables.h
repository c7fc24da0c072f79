// A UCI table is an ordered list of components and of other tables. Dependencies bind tables to recipes and families.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"
#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/record/record.h"
#include "libqmrepo/uci/components.h"
#include "libqmrepo/uci/groupings.h"

/// Found by its id or, if it is public, by its name; either way only in the record's folder, which starts as "Active".
/// A loaded table's folder does not count as read, so setFolder has to precede checkInvariants.
class UCITable : public Record<UCITable> {
 public:
  explicit UCITable(Repo* repo) : Record(repo) {}
  UCITable(Repo* repo, int id);
  UCITable(Repo* repo, std::string name);
  /// A new table that is not public.
  UCITable(Repo* repo, std::string name, std::string displayText);

  /// Those of the folder "Active".
  static void getAllTables(Repo* repo, std::vector<UCITable>& tables);
  static UCIObjectType getUCIObjectType() { return UCI_OBJ_TYPE_TABLE; }
  static QMDependencyType getObjectType() { return QM_DEP_TYPE_UCI_TABLE; }

  /// Whether the folder has a table of this name, public or not.
  bool exists() const;
  /// Its groupings stay.
  void removeFromDatabase();

  // The table must be up to date for these five. A change that fails leaves the contents as they were.

  void getContents(std::vector<UCIObjectRef>& contents) const;
  /// Appends the components in display order, with those of an inner table in its place. A table that contains
  /// itself is a QMRepoException.
  void getComponents(std::vector<UCIComponent>& components) const;
  void appendContent(UCIObjectRef content);
  void addContentBefore(UCIObjectRef content, UCIObjectRef before);
  void removeContent(UCIObjectRef content);

  const std::string& getName() const { return name_; }
  const std::string& getDisplayText() const { return display_text_; }
  QMFolderType getFolder() const { return folder_; }
  bool isPublic() const { return is_public_; }

  UCITable& setName(const std::string& name) { return set(name_, name); }
  UCITable& setDisplayText(const std::string& displayText) { return set(display_text_, displayText); }
  UCITable& setFolder(const QMFolderType& folder) { return set(folder_, folder).set(folder_id_, folder.getID()); }
  UCITable& setPublic(bool isPublic) { return set(is_public_, isPublic); }

  /// Whether both name the same row.
  bool operator==(const UCITable& other) const { return isStored() && id_ == other.id_; }

 private:
  friend Record;
  static const RecordType<UCITable> kType;
  void load();
  void loadRelated() { folder_.setID(folder_id_); }
  void check() const;

  std::vector<UCIComponentGrouping> children(std::string_view operation) const;
  void place(UCIObjectRef content, int displayOrder);
  /// `path` holds the ids of the tables around this one.
  void collect(std::vector<int> path, std::vector<UCIComponent>& components) const;

  std::string name_;
  std::string display_text_;
  QMFolderType folder_{repo_, QMFolderType::ActiveFolder};
  int folder_id_ = folder_.getID();
  bool is_public_ = false;
};
