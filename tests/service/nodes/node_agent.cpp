/*
 * Creates certificates with the openssl program and runs a Python agent that uses them as a child
 * process. The constructor prepares the CA, the service's certificate and the files through which
 * test and agent exchange replies and calls. Starting the agent then signs its certificate with
 * the chosen CA and waits until its port is bound.
 */
#include "node_agent.h"

#include <gtest/gtest.h>

#include "common/paths.h"

namespace {

constexpr int kAgentPort = 40620;

}  // namespace

NodeAgent::NodeAgent() {
  const std::filesystem::path certs = paths::installed("var/certs");
  authority_ = issue({certs / "ca-cert.pem", folder_ / "ca.key"}, "ours");
  // Needs authority_, whose key signs this certificate. That key stays in folder_; the
  // installation gets the CA's certificate alone.
  issue({certs / "service.pem", certs / "private/service.key"}, "service", &authority_);
  writeFile(folder_ / "calls", "");
  setReply(R"({"sysname": "Linux", "nodename": "web", "release": "6.1", "version": "#1", "machine": "i686", "x": 1})");
}

void NodeAgent::startAsStranger() { listen(issue({folder_ / "foreign.pem", folder_ / "foreign.key"}, "foreign")); }

NodeAgent::Credentials NodeAgent::issue(const Credentials& made, const std::string& name, const Credentials* issuer) {
  std::filesystem::create_directories(std::filesystem::path(made.key).parent_path());
  Command openssl{{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-noenc", "-subj",
                   "/CN=" + name, "-out", made.certificate, "-keyout", made.key}};
  // Without these arguments, -x509 makes the certificate self-signed.
  if (issuer) openssl.arguments.insert(openssl.arguments.end(), {"-CA", issuer->certificate, "-CAkey", issuer->key});
  const Captured result = capture(openssl);
  EXPECT_EQ(result.status, 0) << result.errors;
  return made;
}

void NodeAgent::listen(const Credentials& issuer) {
  const Credentials own = issue({folder_ / "agent.pem", folder_ / "agent.key"}, "another-host", &issuer);
  // The agent gets authority_'s certificate even when a stranger signed its own, so just the
  // agent's side is foreign.
  process_.emplace(Command{{"/usr/bin/python3", sourcePath("tests/service/nodes/agent.py"), own.certificate, own.key,
                            authority_.certificate, folder_.path()}});
  ASSERT_TRUE(eventually([] { return isBound("tcp", kAgentPort); }));
}
