// Every recipe, job, machine and setting lies in a folder. "Active" holds what is in use; deleting an object means
// moving it to "Deleted". The folders come with the repository, and the library only reads them.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"

class QMFolderType : public Record<QMFolderType> {
 public:
  static inline const std::string ActiveFolder = "Active";

  explicit QMFolderType(Repo* repo) : Record(repo) {}
  QMFolderType(Repo* repo, int id);
  QMFolderType(Repo* repo, std::string name);

  /// The folder "Active". Throws QMRepoException if it cannot be read.
  static QMFolderType active(Repo* repo);
  static void getAllFolders(Repo* repo, std::vector<QMFolderType>& folders);

  const std::string& getName() const { return name_; }
  QMFolderType& setName(const std::string& name) { return set(name_, name); }

  void pushToDatabase() = delete;

 private:
  friend Record;
  static const RecordType<QMFolderType> kType;
  void load();

  std::string name_;
};
