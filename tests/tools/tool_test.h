// A new repository with one family, and the tools run on it.
#pragma once

#include <gmock/gmock.h>

#include "support/programs.h"
#include "support/stored_tree.h"

using Words = std::vector<std::string>;

class ToolTest : public StoredTreeTest {
 protected:
  ToolTest() : StoredTreeTest(newRepository()) {}

  Captured run(Words arguments) const {
    // Each tool that is run through here gets the test's own database, named after the test's
    // words.
    arguments.push_back("--db=" + databasePath.string());
    return runProgram(arguments);
  }

  ScopedVariable installation{"QMROOT", folder.path()};
  const std::string familyID = std::to_string(family.id());
};

// Errors default to none, so a run that unexpectedly writes to standard error fails, whatever its
// status.
inline void expectResult(const Captured& result, int status, const std::string& output,
                         const std::string& errors = "") {
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.output, output);
  EXPECT_EQ(result.errors, errors);
}
