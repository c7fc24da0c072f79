// Poco's option processor in Unix style, for command lines on which a value is attached to its option.
//
// Left to itself Poco would take a missing value from the next word. Here that is the missing-argument error.
#pragma once

#include <Poco/Util/OptionProcessor.h>
#include <Poco/Util/OptionSet.h>

#include <string>

class AttachedOptionProcessor {
 public:
  /// The set must outlive the processor.
  explicit AttachedOptionProcessor(const Poco::Util::OptionSet& options);

  /// Whether the word is an option; if so, delivers its full name and its value. A lone "--" counts as an option with
  /// an empty name, and no word after it is one. Throws Poco's option errors.
  bool process(const std::string& word, std::string& name, std::string& value);

  /// Throws the missing-option error for a required option that was not among the words.
  void checkRequired() const { processor_.checkRequired(); }

 private:
  const Poco::Util::OptionSet& options_;
  Poco::Util::OptionProcessor processor_;
};
