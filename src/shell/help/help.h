// qmsh help: the list of commands, or what the rows of the table say about a topic.
#pragma once

#include <string>
#include <vector>

/// Breaks an option's line between words, near column 75. Continuation lines are indented by ten blanks.
std::vector<std::string> wrapOptionLine(std::string line);
