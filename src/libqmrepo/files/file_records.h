// The two views of a dentry, the stored form of a file-system object. A dentry's id is also called its file id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "libqmrepo/catalogue/dependency_object.h"

/// Where a dentry belongs: its path, and the family, distribution and package that ship it.
struct QMFileInfo {
  /// Imported source media lie below this path. Listings leave the entry itself out.
  static constexpr std::string_view sourceMediaPath = "/DizedaredSource";

  int getID() const { return fileID; }
  static QMDependencyType getObjectType() { return QM_DEP_TYPE_DENTRY; }
  bool operator==(const QMFileInfo&) const = default;

  int fileID = -1;
  int parentID = -1;
  std::string pathname = {};
  int familyID = -1;
  std::string familyName = {};
  std::string familyVersion = {};
  std::string familyArchitecture = {};
  int distributionID = -1;
  std::string distributionName = {};
  int packageID = -1;
  std::string packageName = {};
  std::string packageVersion = {};
  std::string packageRelease = {};
  std::string packageArchitecture = {};
  int userID = 0;
  int groupID = 0;
  std::int64_t size = 0;
  std::string symlinkName = {};
  bool isDirectory = false;
  int flags = 0;
  std::string lmb = {};
  std::int64_t lmd = 0;
};

/// What a dentry is: its attributes and, when they were read or are to be stored, its bytes.
struct QMBFile {
  /// The number of bytes at hand, which is less than `size` after a limited read.
  std::int64_t contentsize() const { return std::ssize(contents); }

  void insertStringContent(std::string_view text) {
    contents = text;
    size = contentsize();
  }

  int fileID = -1;
  uid_t uid = 0;
  gid_t gid = 0;
  /// Type and permission bits.
  mode_t mode = 0;
  dev_t rdev = 0;
  std::int64_t size = 0;
  /// Milliseconds since the epoch.
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;
  std::string contents = {};
};
