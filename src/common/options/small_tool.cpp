/*
 * Carries a small tool from its command line to its exit status. parseCommandLine gathers the
 * tables into one Poco option set and runs an option's handler as its word comes up, so values
 * land in OptionData or in the tool's own variables. Handlers leave the walk by throwing: a
 * refusal or HelpGiven passes up through the tool's run to runSmallTool, which turns it into a
 * status.
 */
#include "common/options/small_tool.h"

#include <Poco/Util/Option.h>
#include <Poco/Util/OptionException.h>

#include <cstdlib>
#include <iostream>

#include "common/options/attached_option_processor.h"
#include "common/options/tool.h"
#include "libqmcgen/path_names.h"

namespace {

/// Leaves the walk over the command line, so that no required option is demanded.
struct HelpGiven {};

// The length is judged before the dashes: "ab" is called too small, while "abc" is told that it
// does not start with "--".
[[noreturn]] void refuseWord(const std::string& word) {
  constexpr std::size_t kShortestLongOption = 3;
  const char* note = "";
  if (word.empty()) {
    note = "  It is empty!";
  } else if (word.size() < kShortestLongOption) {
    note = "  It is too small to be --<something>!";
  } else if (!word.starts_with("--")) {
    note = "  It does not start with \"--\".";
  }
  refuseOption(text::cat('"', word, "\" is not a valid option.", note));
}

/// Puts the handler's refusal on a line of its own.
OptionHandler reported(OptionHandler handler) {
  const auto reporting = [handler = std::move(handler)](const std::string& name, const std::string& value) {
    try {
      handler(name, value);
    } catch (const Poco::Util::InvalidArgumentException& refusal) {
      tool::say(refusal.message());
      refuseOption(value + " is invalid.");
    }
  };
  // The check for emptiness stays outside the try, so an empty value gives one message, while a
  // bad path gives two: the reason first, then the text of the second throw.
  return option::both(requireNonEmptyOption, reporting);
}

}  // namespace

OptionTable OptionData::familyOptions() {
  return {
      {"family-id", "F", "Family ID", "Family ID value", option::positiveInteger(familyID)},
      {"family-name", "N", "Family name", "Family name", option::nonEmpty(familyName)},
      {"family-version", "V", "Family version", "Family version", option::nonEmpty(familyVersion)},
      {"family-arch", "A", "Family arch", "Family arch", option::nonEmpty(familyArch)},
  };
}

OptionRow OptionData::dbOption() { return {"db", "d", "Database name", "Database name", option::nonEmpty(dbName)}; }

OptionRow OptionData::verboseOption() { return {"verbose", "v", "Generate verbose output", "", option::flag(verbose)}; }

OptionRow OptionData::helpOption(const char* usage) {
  // Holds `this` and the bare `usage` pointer, so both must last until the options are parsed.
  // appName is read when the handler runs, after parseCommandLine has set it.
  const auto giveHelp = [this, usage](const std::string&, const std::string&) {
    if (appName.empty()) {
      tool::say("Internal error: No application name in option data!");
    } else {
      std::cout << "Usage: " << appName << " [OPTIONS]\n" << usage;
    }
    throw HelpGiven();
  };
  return {"help", "h", "Generate help message", "", giveHelp};
}

void OptionData::parseCommandLine(int argc, const char* const* argv, std::initializer_list<OptionTable> tables,
                                  OtherWords otherWords) {
  appName = argc > 0 ? safe_basename(argv[0]) : "";
  Poco::Util::OptionSet options;
  for (const OptionTable& table : tables) addOptions(options, table);

  AttachedOptionProcessor processor(options);
  for (int i = 1; i < argc; ++i) {
    std::string name;
    std::string value;
    if (processor.process(argv[i], name, value)) {
      // There is no end-of-options marker: the empty name of "--" is an unknown option.
      options.getOption(name).callback()->invoke(name, value);
    } else if (otherWords == OtherWords::Refuse) {
      refuseWord(argv[i]);
    }
  }
  // Can be judged once the walk has ended, so a refused value is reported ahead of a missing
  // required option.
  processor.checkRequired();
}

OptionHandler option::reportedFile(std::string& target) { return reported(regularFile(target)); }

OptionHandler option::reportedDirectory(std::string& target) { return reported(directory(target)); }

int runSmallTool(const std::string& word, const std::function<int(int, char**)>& run, int argc, char** argv) {
  // Exceptions are caught inside the body given to tool::run, whose own handlers would put the
  // tool's name before a Poco error and would miss HelpGiven, which is no std::exception. A status
  // returned from here still passes its check of standard output.
  return tool::run(argc, argv, [&](int, char**) {
    try {
      return run(argc, argv);
    } catch (const HelpGiven&) {
      return EXIT_SUCCESS;
    } catch (const ToolFailure& failure) {
      if (*failure.what() != '\0') tool::say(failure.what());
    } catch (const Poco::Exception& error) {
      tool::say(error.displayText());
    } catch (...) {
      tool::say("Unhandled exception in ", word, '.');
    }
    return EXIT_FAILURE;
  });
}
