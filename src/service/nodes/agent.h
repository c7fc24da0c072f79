// The agent on a running node: an XML-RPC server behind HTTPS, to which the service shows its certificate.
//
// Agents are reached by address, so their certificates have to come from our CA, but may bear any name.
// Failures are thrown as the Fault that the caller is to get.
#pragma once

#include <optional>
#include <string>

struct NodeIdentity {
  std::string sysname;
  std::string nodename;
  std::string release;
  std::string version;
  std::string machine;
};

class NodeAgent {
 public:
  /// Nothing unless the text is an IP address. Any other could choose where our certificate is presented.
  static std::optional<NodeAgent> at(const std::string& address);

  NodeIdentity uname() const;
  void reboot() const;
  void powerOff() const;

 private:
  explicit NodeAgent(const std::string& host) : url_("https://" + host + ":40620/RPC2") {}

  std::string url_;
};
