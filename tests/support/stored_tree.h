// A repository with one family, for tests that store a few files and run a program over them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.h"
#include "common/text.h"
#include "support/family_builder.h"
#include "support/repository.h"

class StoredTreeTest : public RepositoryTest {
 protected:
  using RepositoryTest::RepositoryTest;

  /// Each stores an entry in the current package, with the directories above it, and returns its dentry.
  int file(const std::string& path, std::string_view contents) { return family.file(package, path, contents, 0755); }
  int link(const std::string& path, const std::string& target) { return family.link(package, path, target); }
  int directory(const std::string& path) { return family.directory(package, path); }

  /// Stores a file of this machine and what it links to, unless that was done before. With `libInUsr`, what lies in
  /// /lib or /lib64 is stored below /usr.
  int storeFromHost(const std::filesystem::path& path, bool libInUsr = false) {
    const std::string place = libInUsr && path.string().starts_with("/lib") ? "/usr" + path.string() : path.string();
    if (!fromHost_.insert(place).second) return 0;
    if (!is_symlink(path)) return file(place, readFile(path));
    const std::filesystem::path target = read_symlink(path);
    storeFromHost((path.parent_path() / target).lexically_normal(), libInUsr);
    return link(place, target);
  }

  /// The loader and the libraries of one of this machine's programs.
  static std::vector<std::string> librariesOf(const std::string& program) {
    std::vector<std::string> words = text::words(capture({.arguments = {"ldd", program}}).output);
    std::erase_if(words, [](const std::string& word) { return !word.starts_with('/'); });
    return words;
  }

  /// Anybody but root needs a user namespace for it: a test that calls this requires one (support/root.h).
  static Captured runInImage(const std::filesystem::path& root, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/sbin/chroot", root});
    if (geteuid() != 0) arguments.insert(arguments.begin(), {"unshare", "-r"});
    return capture({.arguments = arguments});
  }

  /// Only root can write entries that belong to someone else.
  void takeOwnership() { sql(text::cat("UPDATE dentries SET Uid = ", geteuid(), ", Gid = ", getegid())); }

  FamilyBuilder family{repo};
  int package = family.package("base");

 private:
  std::set<std::string> fromHost_;
};
