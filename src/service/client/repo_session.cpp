#include "service/client/repo_session.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <utility>

#include "common/conf_reader.h"
#include "common/text.h"
#include "service/schema/fault_detail.h"

namespace {

constexpr int kHttpForbidden = 403;

std::string configuredEndpoint() {
  std::string address = "127.0.0.1:21307";
  ConfReader().getValue("qmrepod.endpoint", address);
  return "http://" + address;
}

const char* loginName() {
  if (const passwd* entry = getpwuid(geteuid())) return entry->pw_name;
  if (const char* name = std::getenv("LOGNAME")) return name;
  return std::getenv("USER");
}

/// The detail of the last call's fault, unescaped.
std::string detailOf(soap* context) {
  // The detail of a refusal would be the whole XML of the answer, which says no more than this.
  return context->error == kHttpForbidden ? "HTTP 403 Forbidden" : faultDetail(context);
}

/// The runtime's report of the fault, with the detail unescaped.
void printFault(soap* context) {
  const std::string detail = detailOf(context);
  if (detail.empty()) return soap_print_fault(context, stderr);
  const char* escaped = std::exchange(*soap_faultdetail(context), detail.c_str());
  soap_print_fault(context, stderr);
  *soap_faultdetail(context) = escaped;
}

}  // namespace

std::string callerIdentity() {
  const char* name = loginName();
  if (!name) {
    std::cerr << "Could not get user name ($LOGNAME & $USER unset)!!!\n";
    std::exit(1);
  }
  return text::cat(name, "/users");
}

bool serviceUnreachable(int code) { return code == SOAP_EOF || code == SOAP_TCP_ERROR; }

RepoSession::RepoSession(std::string identity) : endpoint_(configuredEndpoint()), identity_(std::move(identity)) {
  proxy_.endpoint = endpoint_.c_str();
  if (!proxy_.soap) return;
  // The binding turns SOAP_C_UTFSTRING on for each text that it codes (service/schema/wire_text.h); for the context it
  // stays off, here and in the service.
  proxy_.soap->maxoccurs = std::numeric_limits<int>::max();  // A family has more files than the default allows.
  proxy_.soap->socket_flags = MSG_NOSIGNAL;
}

std::string RepoSession::faultDetail() const { return proxy_.soap ? ::faultDetail(proxy_.soap) : ""; }

std::string RepoSession::lastFault() const {
  if (!proxy_.soap) return "";
  const std::string detail = detailOf(proxy_.soap);
  return text::cat(text::orEmpty(soap_fault_string(proxy_.soap)), detail.empty() ? "" : " | ", detail);
}

void RepoSession::reportSoapFault(int code, std::string_view what) const {
  std::cerr << what << " due to SOAP fault:\n\n";
  if (proxy_.soap) printFault(proxy_.soap);
  std::cerr << '\n';
  if (serviceUnreachable(code)) std::cerr << "Is qmrepod still running?\n";
}

void RepoSession::releaseResponses() {
  if (!proxy_.soap) return;
  soap_destroy(proxy_.soap);
  soap_end(proxy_.soap);
}
