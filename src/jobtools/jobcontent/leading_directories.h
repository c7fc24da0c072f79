// The walk over the directories above a file, which must be in an image before the file is.
//
// jobfill and contentload walk alike, but differ in their words, in the row that they choose and in what they do with
// it. Each derives from this class and supplies those.
//
// A directory is taken from the recipe's family first. A job may also hold files of other families, which its owner
// gave it, and such a file's own family then has the directories that the recipe's family lacks. A directory that
// neither has is made as a plain one, so that the file can still be written.
//
// The directories are those of the path as the file's family's system splits it: a Windows family's at "/" and "\",
// any other's at "/" alone, where a backslash belongs to the name, so that no directory is made of a part of one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libqmrepo/files/dentries.h"

class LeadingDirectoryWalk {
 public:
  static constexpr int kAllFamilies = -1;

  /// Directories are looked up in `lookupFamily`, the recipe's family or all of them, and the row that stands for a
  /// family is chosen among what that gives.
  LeadingDirectoryWalk(Repo* repo, int lookupFamily, int recipeFamily)
      : repo_(repo), lookupFamily_(lookupFamily), recipeFamily_(recipeFamily) {}
  virtual ~LeadingDirectoryWalk() = default;

  /// Places the unknown directories above the file at `path` from the top down. One that fails does not stop the walk.
  /// `dentry` is the file's, and 0 or less for a path that is no file's.
  void buildLeadingDirectories(const std::string& path, std::int64_t dentry = 0);

 protected:
  /// What the walk has to tell. The subject is the whole path for the first two and for a failed lookup of the
  /// path's family, and else a directory. The detail is the error of a failed lookup, the file's path for
  /// FromFilesFamily, the link for BelowLink, and for Made the one message that says so. NotStored and NotInFamily
  /// are told only of a directory that is not made.
  enum class Step {
    NoSlash,
    DirectlyUnderRoot,
    Starting,
    ParentKnown,
    AncestorKnown,
    LookupFailed,
    NotStored,
    NotInFamily,
    FromFilesFamily,
    BelowLink,
    Made,
  };

  virtual void report(Step step, const std::string& subject, const std::string& detail) = 0;
  virtual bool isDirectoryKnown(const std::string& directory) = 0;
  /// The row that stands for the family among the rows that a lookup found, if one does. There may be none.
  virtual const QMFileInfo* choose(const std::vector<QMFileInfo>& rows, int family) const = 0;
  /// The directory is asked for again until isDirectoryKnown() says otherwise.
  virtual void place(const std::string& directory, const QMFileInfo& row) = 0;
  /// Whether make() has a way to make a directory.
  virtual bool canMake() const = 0;
  /// For a directory that no family of the file stores, and below which no family stores a link. False, with a
  /// message of its own, if it cannot be made.
  virtual bool make(const std::string& directory) = 0;

 private:
  /// The separators of the path's system, or null if it cannot be told. Only a path with a backslash asks: at "/"
  /// every system splits alike.
  const char* separatorsOfPath(std::string& error);
  void visit(const std::string& directory);
  std::string madeMessage(const std::string& directory) const;
  /// Places the directory from the file's family, if that has it and is not the recipe's. True too if a lookup failed,
  /// which it reports: nothing is known then.
  bool tookFromFilesFamily(const std::string& directory);
  /// Reads the file's family, once for each file and only if a directory is missing. False if it cannot be read.
  bool readFilesFamily(std::string& error);
  /// Finds a directory above this one that a family stores as a link, which the image may then hold: a directory made
  /// below it would be made wherever the link leads, even outside the image. False if it cannot be told.
  bool storedLinkAbove(const std::string& directory, std::optional<std::string>& link, std::string& error);

  Repo* repo_;
  int lookupFamily_;
  int recipeFamily_;
  std::string path_;
  std::int64_t dentry_ = 0;
  /// Once read: the family of the file, if it is one's.
  std::optional<std::optional<int>> filesFamily_;
  /// By family: whether its system splits a path at a backslash too.
  std::map<int, bool> splitsAtBackslash_;
};
