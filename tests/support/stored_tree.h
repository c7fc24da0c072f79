// A repository with one family, for tests that store a few files and run a program over them.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "common/text.h"
#include "support/family_builder.h"
#include "support/repository.h"

class StoredTreeTest : public RepositoryTest {
 protected:
  /// Each stores an entry in the current package, with the directories above it, and returns its dentry.
  int file(const std::string& path, std::string_view contents) { return family.file(package, path, contents, 0755); }
  int link(const std::string& path, const std::string& target) { return family.link(package, path, target); }
  int directory(const std::string& path) { return family.directory(package, path); }

  /// Only root can write entries that belong to someone else.
  void takeOwnership() { sql(text::cat("UPDATE dentries SET Uid = ", geteuid(), ", Gid = ", getegid())); }

  FamilyBuilder family{repo};
  int package = family.package("base");
};
