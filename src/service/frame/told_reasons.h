// For the few operations that tell the client the repository's own reason, which Request::attempt keeps to the log.
#pragma once

#include <string>
#include <string_view>

#include "service/frame/request.h"

/// Returns what the step returns. A QMRepoException becomes a client fault, with its text as the detail.
decltype(auto) blamingClient(std::string_view phrase, const auto& step) {
  try {
    return step();
  } catch (const QMRepoException& error) {
    throw clientFault(phrase, error.message());
  }
}

/// A QMRepoException becomes a server fault. Its text and the `subject` are both logged and sent.
void blamingServer(const Request& request, std::string_view phrase, std::string_view subject, const auto& step) {
  try {
    step();
  } catch (const QMRepoException& error) {
    const std::string detail = text::cat(error.message(), subject);
    request.logFailure(phrase, detail);
    throw serverFault(phrase, detail);
  }
}

void blamingServer(const Request& request, std::string_view phrase, const auto& step) {
  blamingServer(request, phrase, /*subject=*/{}, step);
}
