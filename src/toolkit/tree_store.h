// Stores objects of the file system as the dentries of one package, each directory before what is in it.
//
// Contents pass through one buffer, a fragment at a time. Nothing but a regular file is ever opened. A file that cannot
// be read to its end leaves nothing behind, or ends the caller's run. The transaction around the tree is the caller's.
// Failures are thrown as ToolFailure.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libqmrepo/files/file_records.h"

class Repo;

/// An object on this machine.
struct SourceFile {
  /// Examines the object itself, also if it is a link.
  explicit SourceFile(std::string where);

  /// The owner, and the mode and times, as a dentry holds them.
  QMFileInfo ownership() const;
  QMBFile attributes() const;

  std::string path;
  struct stat status {};
};

class TreeStore {
 public:
  /// What becomes of the rest when a file cannot be stored whole.
  enum class Failure {
    /// What came before stays, so each file of several fragments gets a guard of its own.
    KeepsTheRest,
    /// The caller rolls its transaction back. No file needs a guard, which would copy every page that it touches.
    EndsTheRun,
  };

  TreeStore(Repo* repo, int familyID, int distributionID, int packageID, Failure failure);

  /// Finds in the package, or makes for root alone, each directory from "/" down to the path. Throws ToolFailure.
  void ensureDirectoryPath(const std::string& path);

  /// If any package of the family has this directory, makes it the parent of what is stored below it from now on.
  bool adoptDirectory(const std::string& path);

  /// Adds a new dentry, whatever the path holds already. Messages call it by `name`.
  void store(const SourceFile& source, const std::string& path, const std::string& name);

 private:
  int parentOf(const std::string& path) const;
  /// The ids of the path's dentries, newest first. Package 0 stands for any.
  std::vector<int> dentriesOf(const std::string& path, int packageID) const;
  QMFileInfo placed(QMFileInfo info, const std::string& path) const;

  int storeDentry(const SourceFile& source, const QMFileInfo& info, const std::string& name);
  void storeRegularFile(const SourceFile& source, const QMFileInfo& info, const std::string& name);
  void storeFragment(int dentry, int number, std::string_view bytes, bool isLink, const std::string& name);

  Repo* repo_;
  int familyID_;
  int distributionID_;
  int packageID_;
  Failure failure_;
  std::unordered_map<std::string, int> directoryIds_;
  std::string buffer_;
};
