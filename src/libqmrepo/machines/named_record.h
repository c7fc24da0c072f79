// What machines, racks and build groups have in common: an owner, a folder, and a name.
//
// Those in use lie in the folder "Active". Only there are names unique, and only there can a name be looked up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/record/owned_record.h"

template <class Self>
class NamedRecord : public OwnedRecord<Self> {
 public:
  const std::string& getName() const { return name_; }
  Self& setName(const std::string& name) { return this->set(name_, name); }

 protected:
  explicit NamedRecord(Repo* repo, int id = -1) : OwnedRecord<Self>(repo, id) {
    this->user_perm_ = this->group_perm_ = 6;
    this->other_perm_ = 4;
  }

  static constexpr std::string_view kAmbiguous = "id and name do not match the same entry.";
  static constexpr std::string_view kMultiple = "ERROR!  Multiple active entries for same name!";

  /// The columns that all three tables have, followed by a table's own.
  static std::vector<Column<Self>> commonColumns(const std::vector<Column<Self>>& own = {}) {
    std::vector<Column<Self>> columns{{"id", &NamedRecord::id_},
                                      {"name", &NamedRecord::name_},
                                      {"user_name", &NamedRecord::user_},
                                      {"group_name", &NamedRecord::group_},
                                      {"user_perm", &NamedRecord::user_perm_},
                                      {"group_perm", &NamedRecord::group_perm_},
                                      {"other_perm", &NamedRecord::other_perm_},
                                      {"folder", &NamedRecord::folder_id_},
                                      {"lmb", &NamedRecord::lmb_},
                                      {"lmd", &NamedRecord::lmd_}};
    columns.insert(columns.end(), own.begin(), own.end());
    return columns;
  }

  /// -1 if the repository has no such folder.
  int activeFolderID() const { return QMFolderType(this->repo_, QMFolderType::ActiveFolder).getID(); }

  /// For the constructors that look a name up.
  void tryLoadActive(const std::string& name) {
    name_ = name;
    this->folder_id_ = activeFolderID();
    this->tryLoad();
  }

  /// Loads the row with the record's id, or the one with its name in `folderID`.
  template <class WrongFolder = QMIncompleteException>
  void loadByIDOrName(std::string_view noun, int folderID) {
    if (!this->isStored()) {
      this->demand(!name_.empty(), this->loadFailure(text::cat("need ID or name for ", noun, '.')));
      const int active = activeFolderID();
      if (active == -1) throw QMRepoException(this->loadFailure("Failed to find active folder."));
      if (this->folder_id_ != active)
        throw WrongFolder(this->loadFailure("lookup by name can only be in the active folder."));
    }
    this->loadOnly(Where("id = ? OR (name = ? AND folder = ?)", this->id_, name_, folderID),
                   this->idAndKeyDisagree(&NamedRecord::name_));
  }

  void demandFolderAndName(std::string_view noun) const {
    this->demand(this->getFolder().isUpToDate(),
                 text::cat("Invariant failed - invalid folder ID ", this->folder_id_, '.'));
    this->demand(!name_.empty(), text::cat("Invariant failed - ", noun, " name is empty."));
  }

  void demandUniqueActiveName() const {
    if (this->folder_id_ != activeFolderID()) return;
    this->demandUnique(Where("name = ? AND folder = ?", name_, this->folder_id_), "Invariant failed - duplicate name.");
  }

  std::string name_;
};
