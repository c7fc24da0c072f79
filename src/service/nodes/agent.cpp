#include "service/nodes/agent.h"

#include <arpa/inet.h>
#include <xmlrpc-c/base.h>
#include <xmlrpc-c/client.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "common/paths.h"
#include "service/frame/fault.h"

namespace {

/// No other request is served while an agent is silent.
constexpr unsigned kTimeLimitMs = 30'000;

constexpr std::string_view kSetupFailed = ": xmlrpc setup failed.";

using Value = std::unique_ptr<xmlrpc_value, decltype(&xmlrpc_DECREF)>;
using Client = std::unique_ptr<xmlrpc_client, decltype(&xmlrpc_client_destroy)>;

/// Where the library reports a failure.
struct Environment : xmlrpc_env {
  Environment() { xmlrpc_env_init(this); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment() { xmlrpc_env_clean(this); }

  void check(std::string_view phrase) const {
    if (fault_occurred) throw serverFault(phrase, isEmpty(fault_string) ? "(no detail provided)" : fault_string);
  }
};

/// The library's process-wide state, which has to outlive a client.
struct Library {
  Library() {
    Environment environment;
    xmlrpc_client_setup_global_const(&environment);
    environment.check(kSetupFailed);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { xmlrpc_client_teardown_global_const(); }
};

Client makeClient() {
  const std::string folder = paths::installed("var/certs/");
  const std::string certificate = folder + "service.pem";
  const std::string key = folder + "private/service.key";
  const std::string authority = folder + "ca-cert.pem";

  xmlrpc_curl_xportparms curl{};
  curl.no_ssl_verifyhost = true;
  curl.user_agent = "qmrepod/1.0";
  curl.ssl_cert = certificate.c_str();
  curl.sslkey = key.c_str();
  curl.sslcerttype = curl.sslkeytype = "PEM";
  curl.cainfo = authority.c_str();
  curl.capath = folder.c_str();
  curl.ssl_cipher_list = "ALL:!aNULL:!eNULL";
  curl.timeout = kTimeLimitMs;
  curl.proxy = "";  // None, whatever the environment names: the nodes are on our own network.

  xmlrpc_clientparms parameters{};
  parameters.transport = "curl";
  parameters.transportparmsP = &curl;
  // The library's size macros reach the member through a null pointer; these are the same sizes, soundly.
  parameters.transportparm_size = offsetof(xmlrpc_curl_xportparms, proxy) + sizeof curl.proxy;

  Environment environment;
  xmlrpc_client* client = nullptr;
  xmlrpc_client_create(&environment, XMLRPC_CLIENT_NO_FLAGS, "qmrepod", "2.3", &parameters,
                       offsetof(xmlrpc_clientparms, transportparm_size) + sizeof parameters.transportparm_size,
                       &client);
  environment.check(kSetupFailed);
  return {client, xmlrpc_client_destroy};
}

Value call(const std::string& url, const char* method) {
  const Library library;
  const Client client = makeClient();
  Environment environment;
  xmlrpc_value* reply = nullptr;
  xmlrpc_client_call2f(&environment, client.get(), url.c_str(), method, &reply, "()");
  environment.check(": xmlrpc request failed.");
  return {reply, xmlrpc_DECREF};
}

std::string textMember(const Value& reply, const char* name) {
  Environment environment;
  char* bytes = nullptr;
  xmlrpc_decompose_value(&environment, reply.get(), "{s:s,*}", name, &bytes);
  if (environment.fault_occurred)
    throw serverFault(": xmlrpc cleanup failed.", "Malformed client identification response.");
  return std::unique_ptr<char, decltype(&std::free)>(bytes, std::free).get();
}

}  // namespace

std::optional<NodeAgent> NodeAgent::at(const std::string& address) {
  in6_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) == 1) return NodeAgent(address);
  if (::inet_pton(AF_INET6, address.c_str(), &parsed) == 1) return NodeAgent('[' + address + ']');
  return std::nullopt;
}

NodeIdentity NodeAgent::uname() const {
  const Value reply = call(url_, "nqa.node.uname");
  return {textMember(reply, "sysname"), textMember(reply, "nodename"), textMember(reply, "release"),
          textMember(reply, "version"), textMember(reply, "machine")};
}

void NodeAgent::reboot() const { call(url_, "nqa.node.reboot"); }

void NodeAgent::powerOff() const { call(url_, "nqa.node.poweroff"); }
