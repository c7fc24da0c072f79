// How much qmhinvd says, and where. Unlike the other daemons it does not use its log file.
#pragma once

#include <syslog.h>

#include <string>

struct HinvFlags {
  /// To syslog at that level, or to standard error as it is: a message brings its own line end.
  void log(int level, const std::string& message) const;

  void logIfVerbose(const std::string& message) const {
    if (verbose) log(LOG_INFO, message);
  }

  bool verbose = false;
  bool useSyslog = true;
};
