// For tests that need root. Anybody else gets it from sudo or from a user namespace, where those are at hand; where
// not, such a test is skipped with its reason, so that a check that went untried is never taken for one that holds.
// Under CI, which must run them all, it fails instead. Call these in SetUp or in a fixture's constructor, so that the
// test's body is not run either way.
#pragma once

#include <string_view>

bool isRoot();

/// Each returns whether the test goes on, and otherwise says that `what` needs what is missing.

/// Requires that the test run as root. A program of such tests is made with qm_test(... AS_ROOT), whose main runs
/// it again under sudo where that asks for no password.
bool requireRoot(std::string_view what);

/// Requires root, or a user namespace in which we may be root, as `unshare -r` makes one. A chroot gives that to
/// nobody but root.
bool requireUserNamespace(std::string_view what);
