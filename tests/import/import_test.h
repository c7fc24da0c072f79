// A new repository where the importers look for it, and a tree to import.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <string>

#include "common/paths.h"
#include "libqmrepo/files/contents.h"
#include "support/programs.h"
#include "support/repository.h"

class ImportTest : public RepositoryTest {
 protected:
  ImportTest() : RepositoryTest(newRepository()) {
    std::filesystem::create_directories(paths::repository().parent_path());
    std::filesystem::create_symlink(databasePath, paths::repository());
    std::filesystem::create_directory(tree);
  }

  /// Makes a file of the tree, and returns its full path.
  std::string put(const std::string& relative, std::string_view contents = "") const {
    std::filesystem::create_directories((tree / relative).parent_path());
    writeFile(tree / relative, contents);
    return tree / relative;
  }

  std::string storedContents(int dentry) const {
    std::string contents;
    forEachFragment(repo, dentry, [&](std::string_view bytes) {
      contents += bytes;
      return true;
    });
    return contents;
  }

  ScopedVariable root{"QMROOT", folder.path()};
  const std::filesystem::path tree = folder / "tree";
  const std::string list = folder / "list";
};

inline void expectFailure(const Captured& result, int status, const std::string& text) {
  EXPECT_EQ(result.status, status) << text;
  EXPECT_THAT(result.errors, testing::HasSubstr(text));
}
