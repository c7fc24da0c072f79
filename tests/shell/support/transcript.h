// Transcripts: plain files of commands and what they must print, played against the real daemon.
//
//     TEST_F(ShellTest, UsersAreManaged) {
//       addUser("ann");        // Seed the repository here, also with FamilyBuilder(repo).
//       play("users/users.txt");
//     }
//
// A transcript, in which empty lines and those that begin with "#" say nothing:
//
//     $ qmsh print roles | sort         A line for bash, run as qmadmin in UTC, in a folder private to the test.
//       text                            A line of standard output, behind two blanks.
//     ! text                            A line of standard error.
//     ? 1                               The exit status, unless it is 0.
//     ann$ qmsh print users             The same as another user.
//     sql> SELECT id, name              Statements for the repository; their rows are output, as "1|Active".
//     > FROM folders                    Continues a command or a statement.
//
// An expected line that is empty or ends in a blank is closed with "¶", so that it can be seen and editors leave it
// alone. In expected lines {n} is a number, {time} a time as ctime writes it, and {*} any text; a line of "..." stands
// for any lines. Output that lacks its last newline ends in {no newline}.
//
// With QM_RECORD=1 in the environment, what differs is written into the file instead. Read the diff.
#pragma once

#include <string>

#include "support/service.h"

class ShellTest : public ServiceTest {
 protected:
  /// The repository is a new one, as an installation has it.
  ShellTest();

  /// The path is relative to tests/shell. One test may play several files.
  void play(const std::string& transcript);

  /// Runs one line as a transcript would.
  Captured shell(const std::string& line, const std::string& user = "qmadmin") const;

 private:
  TemporaryDirectory workingFolder_;
};
