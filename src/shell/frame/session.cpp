#include "shell/frame/session.h"

#include "shell/frame/output.h"

void CommandFailure::report() const {
  if (!complaint.empty()) printError(complaint);
}

bool succeeds(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const CommandFailure& failure) {
    failure.report();
    return false;
  }
}

void ShellSession::failCall(int code, std::string_view failure) const {
  reportSoapFault(code, failure);
  throw CommandFailure{};
}

bool ShellSession::attempt(const std::function<void()>& step, Purpose purpose) {
  const bool succeeded = succeeds(step);
  if (!succeeded && purpose == Purpose::Listing) incomplete_ = true;
  return succeeded;
}
