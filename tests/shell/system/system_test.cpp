/*
 * Plays one transcript per test, each against a new repository; the last runs with qmrepod stopped
 * beforehand.
 */
#include "shell/support/transcript.h"

TEST_F(ShellTest, EveryCommandIsListedInItsPlace) { play("system/command_list.txt"); }

TEST_F(ShellTest, CommandsAreFoundAndExplained) { play("system/commands.txt"); }

TEST_F(ShellTest, TheInstallationIsDescribed) { play("system/installation.txt"); }

TEST_F(ShellTest, AStoppedServiceIsReported) {
  installation.stop("qmrepod");
  play("system/service_down.txt");
}
