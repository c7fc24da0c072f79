#include "shell/support/transcript.h"

namespace {

TEST_F(ShellTest, ActionsAreListedInEachFormat) { play("logs/actions.txt"); }

TEST_F(ShellTest, SystemEventsAreListedNewestFirst) { play("logs/syslog.txt"); }

}  // namespace
