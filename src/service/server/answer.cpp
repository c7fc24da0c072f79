#include "service/server/answer.h"

#include <stdsoap2.h>

#include <cstdint>

#include "common/text.h"
#include "libqmrepo/sqlite/repo.h"
#include "service/schema/fault_detail.h"

Fault clientFault(std::string_view phrase, std::string_view detail) {
  return {Blame::Client, std::string(phrase), std::string(detail)};
}

Fault serverFault(std::string_view phrase, std::string_view detail) {
  return {Blame::Server, std::string(phrase), std::string(detail)};
}

std::optional<std::string> httpErrorString(int code) {
  switch (static_cast<HttpError>(code)) {
    case HttpError::BadRequest: return text::cat("HTTP Error: ", code, " Bad Request");
    case HttpError::Forbidden: return text::cat("HTTP Error: ", code, " Forbidden");
  }
  return std::nullopt;
}

int answerWith(soap* context, const Fault& fault, std::string_view prefix) {
  const std::string faultString = fault.prefixed ? text::cat(prefix, fault.phrase) : fault.phrase;
  const char* detail = fault.detail.empty() ? nullptr : escapeFaultDetail(context, fault.detail);
  const auto raise = fault.blame == Blame::Client ? soap_sender_fault : soap_receiver_fault;
  return raise(context, soap_strdup(context, faultString.c_str()), detail);
}

Repo* repositoryOf(const soap* context) {
  std::string errmsg;
  if (Repo* repo = Repo::CvtHandleToRepo(context->user, errmsg)) return repo;
  const auto handle = reinterpret_cast<std::intptr_t>(context->user);
  throw Fault{Blame::Server, text::cat("Unable to get pointer from handle ", handle), errmsg, /*prefixed=*/false};
}
