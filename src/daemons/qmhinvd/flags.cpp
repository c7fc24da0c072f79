/*
 * Writes a message to syslog, under a fixed format that keeps its percent signs literal, or to
 * standard error.
 */
#include "daemons/qmhinvd/flags.h"

#include <iostream>

void HinvFlags::log(int level, const std::string& message) const {
  if (useSyslog) {
    ::syslog(level, "%s", message.c_str());
  } else {
    std::cerr << message;
  }
}
