// The walk over the directories above a file, which must be in an image before the file is.
//
// jobfill and contentload walk alike, but differ in their words, in the row that they choose and in what they do with
// it. Each derives from this class and supplies those.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/files/dentries.h"

class LeadingDirectoryWalk {
 public:
  /// Directories are looked up in that family, or in all of them if it is -1.
  LeadingDirectoryWalk(Repo* repo, int familyId) : repo_(repo), familyId_(familyId) {}
  virtual ~LeadingDirectoryWalk() = default;

  /// Places the path's unknown directories from the top down. One that fails does not stop the walk.
  void buildLeadingDirectories(const std::string& path);

 protected:
  /// What the walk has to tell. The subject is the whole path for the first two, and else a directory.
  enum class Step { NoSlash, DirectlyUnderRoot, Starting, ParentKnown, AncestorKnown, LookupFailed, NotStored };

  virtual void report(Step step, const std::string& subject, const std::string& error) = 0;
  virtual bool isDirectoryKnown(const std::string& directory) = 0;
  /// Gets at least one row. The directory is asked for again until isDirectoryKnown() says otherwise.
  virtual void place(const std::string& directory, const std::vector<QMFileInfo>& rows) = 0;

 private:
  void visit(const std::string& directory);

  Repo* repo_;
  int familyId_;
};
