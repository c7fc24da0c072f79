// The agent of a running machine, on 127.0.0.1, and the certificates with which the service and it trust each other.
// Its port is fixed, so the test must be in a PrivateNetwork.
#pragma once

#include <optional>
#include <string>

#include "support/installation.h"

class NodeAgent {
 public:
  /// Gives the current installation its certificates. Nothing listens yet.
  NodeAgent();

  void start() { listen(authority_); }
  /// With a certificate from a CA that the service does not know.
  void startAsStranger();

  /// The JSON with which it answers every call from now on.
  void setReply(const std::string& json) const { writeFile(folder_ / "reply", json); }
  /// The methods that were called, one a line.
  std::string calls() const { return readFile(folder_ / "calls"); }

 private:
  struct Credentials {
    std::string certificate;
    std::string key;
  };

  /// Without an issuer, a CA.
  static Credentials issue(const Credentials& made, const std::string& name, const Credentials* issuer = nullptr);
  void listen(const Credentials& issuer);

  TemporaryDirectory folder_;
  Credentials authority_;
  std::optional<ChildProcess> process_;
};
