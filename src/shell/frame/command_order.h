// Where every command of qmsh stands. Rows name only their words; this one list gives their places.
#pragma once

#include <string_view>

struct CommandPlace {
  /// From 1, in the table, which decides between the commands that an abbreviation fits: the first one wins.
  int order;
  /// In the help, among the commands of one topic; 0 for a command without help.
  int rank;
};

/// Throws std::logic_error for a command that the list lacks, so that no command is left without a place.
CommandPlace placeOf(std::string_view verb, std::string_view noun);
