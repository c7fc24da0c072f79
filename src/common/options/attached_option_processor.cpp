/*
 * Passes each word to Poco's Unix-style processor, and where that accepts a word but leaves its
 * name empty, looks the option up again to name it in the error.
 */
#include "common/options/attached_option_processor.h"

#include <Poco/Util/Option.h>
#include <Poco/Util/OptionException.h>

AttachedOptionProcessor::AttachedOptionProcessor(const Poco::Util::OptionSet& options)
    : options_(options), processor_(options) {
  processor_.setUnixStyle(true);
}

bool AttachedOptionProcessor::process(const std::string& word, std::string& name, std::string& value) {
  if (!processor_.process(word, name, value)) return false;
  if (name.empty() && word != "--") {
    // Poco is waiting for the next word.
    const bool isShort = !word.starts_with("--");
    // The lookup wants the word without its dashes: "-d" becomes "d", "--db" becomes "db".
    const Poco::Util::Option& option = options_.getOption(word.substr(isShort ? 1 : 2), isShort);
    throw Poco::Util::MissingArgumentException((isShort ? option.shortName() : option.fullName()) + " requires " +
                                               option.argumentName());
  }
  return true;
}
