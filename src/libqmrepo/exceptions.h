// The failures of the repository library.
//
// Statements and record classes throw them. Free functions catch them at their boundary with reportingErrors. The
// family does not derive from std::exception, so a program's last handler has to name it.
#pragma once

#include <string>
#include <utility>

/// A failure of the repository itself, such as a statement that SQLite refuses.
class QMRepoException {
 public:
  /// With `verbose` the message is logged now, whoever catches it later.
  explicit QMRepoException(std::string msg, bool verbose = true);

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

/// A fault that a record finds in the data. These are never logged.
struct QMClassException : QMRepoException {
  explicit QMClassException(std::string msg) : QMRepoException(std::move(msg), false) {}
};

/// More than one record matches, or id and key name different records.
struct QMAmbiguousException : QMClassException {
  using QMClassException::QMClassException;
};

/// A record with this key exists already.
struct QMDuplicateKeyException : QMClassException {
  using QMClassException::QMClassException;
};

/// Data is missing, or a record is pushed without a passed checkInvariants.
struct QMIncompleteException : QMClassException {
  using QMClassException::QMClassException;
};

/// A key or id refers to no record, or may not be used.
struct QMInvalidKeyException : QMClassException {
  using QMClassException::QMClassException;
};

/// A rule that spans several records is broken.
struct QMInvariantException : QMClassException {
  using QMClassException::QMClassException;
};

/// No record matches.
struct QMNoMatchException : QMClassException {
  using QMClassException::QMClassException;
};

/// A number is outside its range.
struct QMRangeException : QMClassException {
  using QMClassException::QMClassException;
};

/// The boundary of a free function: the body's result, or -1 with the text of what it threw.
int reportingErrors(std::string& errmsg, const auto& body) {
  try {
    return body();
  } catch (const QMRepoException& error) {
    errmsg = error.message();
    return -1;
  }
}

/// The other way round: a free function's result, or its text thrown if the result is negative.
///
///     const int id = orThrow(newOrUpdateDentry(repo, info, file, errmsg), errmsg);
inline int orThrow(int result, const std::string& errmsg) {
  if (result < 0) throw QMRepoException(errmsg, false);
  return result;
}
