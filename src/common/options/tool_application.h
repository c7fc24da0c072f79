// The frame of the tools that are Poco applications: --help, a repeatable --verbose, and the exit statuses.
//
// A tool gives its further options and its work, and `main` is `return executeTool<Tool>(argc, argv);`. Messages go
// through `logger()` to standard error. The status is the work's result, or
//
//     1                   where the installation refuses it, or its root cannot be resolved, as for every program
//     78 (EXIT_CONFIG)    after an option error, or when the tool cannot be made
//     the failure's own   after a ToolFailure from a handler or the work, which is logged as fatal
//     70 (EXIT_SOFTWARE)  after any other exception from the work, which only a library throws
#pragma once

#include <Poco/Util/Application.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/installation_user.h"
#include "common/options/option_table.h"
#include "common/options/tool_failure.h"

class ToolApplication : public Poco::Util::Application {
 public:
  int execute(int argc, char** argv);

 protected:
  struct Manner {
    /// The log level without --verbose.
    Poco::Message::Priority level = Poco::Message::PRIO_ERROR;
    /// Otherwise the options after --help are still handled, and the required ones still demanded.
    bool helpEndsOptions = false;
  };

  ToolApplication() = default;
  explicit ToolApplication(Manner manner) : manner_(manner) {}

  /// The options that follow --help and --verbose.
  virtual OptionTable toolOptions() = 0;
  /// Runs once the verbosity has been announced, and not at all after --help.
  virtual int work() = 0;

  /// Logs "Exception: " and the text as an error, so that it shows at every verbosity.
  void announce(const std::string& text) const;

 private:
  void defineOptions(Poco::Util::OptionSet& options) final;
  int main(const std::vector<std::string>& words) final;

  void handleHelp();
  void handleVerbose() const;
  void announceVerbosity() const;
  /// Logs the failure, and returns its status.
  int giveUp(const ToolFailure& failure) const;

  Manner manner_;
  bool helpRequested_ = false;
};

/// Makes the tool and runs it. Poco's application reads the current directory as it is made, and throws when that
/// directory is gone, before any logger of ours exists.
template <class Tool>
int executeTool(int argc, char** argv) {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  installation::enterOrEnd({argv, static_cast<std::size_t>(argc)});
  std::optional<Tool> tool;
  try {
    tool.emplace();
  } catch (const Poco::Exception& error) {
    std::cerr << name << ": " << error.displayText() << '\n';
    return Poco::Util::Application::EXIT_CONFIG;
  } catch (const std::exception& error) {
    std::cerr << name << ": " << error.what() << '\n';
    return Poco::Util::Application::EXIT_CONFIG;
  }
  return tool->execute(argc, argv);
}
