#include "common/options/tool_application.h"

#include <Poco/Util/HelpFormatter.h>

#include <algorithm>
#include <array>
#include <iostream>

using Poco::Message;

int ToolApplication::execute(int argc, char** argv) {
  try {
    init(argc, argv);
  } catch (const ToolFailure& failure) {
    return giveUp(failure);
  } catch (const Poco::Exception& error) {
    logger().log(error);
    return EXIT_CONFIG;
  }
  return run();
}

void ToolApplication::announce(const std::string& text) const { logger().log(Poco::Exception(text)); }

void ToolApplication::defineOptions(Poco::Util::OptionSet& options) {
  addOptions(options, {{"help", "h", "Display this help information", "", [this](auto&, auto&) { handleHelp(); }},
                       {"verbose", "v", "Increase message verbosity (default errors only)", "",
                        [this](auto&, auto&) { handleVerbose(); }, OptionUse::Repeatable}});
  addOptions(options, toolOptions());
  Poco::Logger::setLevel("", manner_.level);
}

int ToolApplication::main(const std::vector<std::string>& /*words*/) {
  if (helpRequested_) return EXIT_OK;
  announceVerbosity();
  try {
    return work();
  } catch (const ToolFailure& failure) {
    return giveUp(failure);
  }
}

int ToolApplication::giveUp(const ToolFailure& failure) const {
  logger().fatal(failure.what());
  return static_cast<int>(failure.status);
}

void ToolApplication::handleHelp() {
  helpRequested_ = true;
  Poco::Util::HelpFormatter help(options());
  help.setCommand(commandName());
  help.setUsage("OPTIONS");
  help.format(std::cout);
  if (manner_.helpEndsOptions) stopOptionsProcessing();
}

void ToolApplication::handleVerbose() const {
  Poco::Logger::setLevel("", std::clamp<int>(logger().getLevel() + 1, Message::PRIO_NOTICE, Message::PRIO_TRACE));
}

void ToolApplication::announceVerbosity() const {
  constexpr std::array kNames = {"WARNING", "NOTICE", "INFORMATION", "DEBUG", "TRACE"};
  const int step = logger().getLevel() - Message::PRIO_WARNING;
  if (step >= 0) announce(text::cat("Verbose = ", kNames.at(step)));
}
