// The application's logger, for messages that come in pieces as for `text::cat`. Some are made for every file of a
// job, so the pieces are joined only if the message will be shown.
#pragma once

#include <Poco/Logger.h>

#include "common/text.h"

class Log {
 public:
  explicit Log(Poco::Logger& logger) : logger_(&logger) {}

  void error(const auto&... pieces) const { write(Poco::Message::PRIO_ERROR, pieces...); }
  void warning(const auto&... pieces) const { write(Poco::Message::PRIO_WARNING, pieces...); }
  void notice(const auto&... pieces) const { write(Poco::Message::PRIO_NOTICE, pieces...); }
  void information(const auto&... pieces) const { write(Poco::Message::PRIO_INFORMATION, pieces...); }
  void debug(const auto&... pieces) const { write(Poco::Message::PRIO_DEBUG, pieces...); }

 private:
  void write(Poco::Message::Priority priority, const auto&... pieces) const {
    if (logger_->is(priority)) logger_->log(Poco::Message(logger_->name(), text::cat(pieces...), priority));
  }

  Poco::Logger* logger_;
};

/// The usual end of a failure's message.
inline std::string because(std::string_view reason) { return text::cat(" (reason: ", reason, ")."); }
