// For tests that need root, such as those that act as another user. Their program is made with qm_test(... AS_ROOT),
// whose main runs it again under sudo where that asks for no password. Elsewhere such a test is skipped with its
// reason, so a check that went untried is never taken for one that holds.
#pragma once

#include <string_view>

/// Skips the running test, saying what needs root, unless it runs as root. Under CI, which must run it, it fails
/// instead. Call it in SetUp, so that the test's body is not run either way.
void requireRoot(std::string_view what);
