#include "libqmrepo/exceptions.h"

#include "libqmcgen/qmlogger.h"

QMRepoException::QMRepoException(std::string msg, bool verbose) : message_(std::move(msg)) {
  if (verbose) QMLoggerLogmsg("Exception: " + message_);
}
