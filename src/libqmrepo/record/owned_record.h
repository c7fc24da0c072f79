// What belongs to a user and a group, and lies in a folder. Each permission is one octal digit, as for a file.
#pragma once

#include <string>

#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/record/record.h"

template <class Self>
class OwnedRecord : public StampedRecord<Self> {
 public:
  const std::string& getUserName() const { return user_; }
  const std::string& getGroupName() const { return group_; }
  int getUserPermissions() const { return user_perm_; }
  int getGroupPermissions() const { return group_perm_; }
  int getOthersPermissions() const { return other_perm_; }
  int getFolderID() const { return folder_id_; }
  /// Looks the folder up.
  QMFolderType getFolder() const { return {this->repo_, folder_id_}; }

  Self& setUserName(const std::string& user) { return this->set(user_, user); }
  Self& setGroupName(const std::string& group) { return this->set(group_, group); }
  Self& setUserPermissions(int digit) { return this->set(user_perm_, digit); }
  Self& setGroupPermissions(int digit) { return this->set(group_perm_, digit); }
  Self& setOthersPermissions(int digit) { return this->set(other_perm_, digit); }
  Self& setFolder(const QMFolderType& folder) { return this->set(folder_id_, folder.getID()); }

 protected:
  using StampedRecord<Self>::StampedRecord;

  std::string user_;
  std::string group_;
  int user_perm_ = 7;
  int group_perm_ = 0;
  int other_perm_ = 0;
  int folder_id_ = -1;
};
