#include "support/root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/process.h"
#include "common/text.h"

namespace {

/// Skips the test, or fails it under CI. Either is fatal, so that the test's body is not run.
void refuse(const std::string& reason) {
  if (text::orEmpty(std::getenv("CI")) == "true") GTEST_FAIL() << reason;
  GTEST_SKIP() << reason;
}

}  // namespace

bool isRoot() { return ::geteuid() == 0; }

bool requireRoot(std::string_view what) {
  if (isRoot()) return true;
  refuse(text::cat(what, " needs root, or sudo without a password"));
  return false;
}

bool requireUserNamespace(std::string_view what) {
  if (isRoot()) return true;
  const Captured tried = capture({.arguments = {"unshare", "--map-root-user", "true"}});
  if (tried.status == 0) return true;
  refuse(text::cat(what, " needs root or a user namespace, which is refused here: ", text::trim(tried.errors)));
  return false;
}
