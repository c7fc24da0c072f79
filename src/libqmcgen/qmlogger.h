// The process-wide line logger. There are no levels: callers test their own verbosity.
#pragma once

#include <string>

/// Logs to an open stdio stream, which stays the caller's. Null removes this target.
void QMLoggerSetTargetFileFILE(void* f);

/// Logs to a file that is opened for each line, while no stream is set. An empty path removes this target.
void QMLoggerSetTargetFile(const std::string& path);

/// Writes "PID [TIME] MESSAGE". A line that has no target, or cannot be written, is dropped.
void QMLoggerLogmsg(const std::string& msg);
