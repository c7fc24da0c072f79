// qmvm in a private installation, and servers for it on loopback, whose certificate the installation trusts.
#pragma once

#include <gmock/gmock.h>

#include <list>
#include <string>
#include <vector>

#include "common/text.h"
#include "support/service.h"

inline constexpr char kPassword[] = "s3 <&'$x:é";

class VirtualManagerTest : public ServiceTest {
 protected:
  /// Has job 1, of machine 11.
  VirtualManagerTest();

  /// Each starts a server and returns its "address:port". The kind is "esx" or "vcenter".
  std::string simulator(const std::string& kind);
  std::string scriptedServer(const std::string& outcome);
  /// What the servers have written.
  std::string requests() const { return readFile(folder / "requests"); }

  /// Runs qmvm on an empty log, with kPassword in the variable PASSWORD.
  Captured qmvm(std::vector<std::string> words) const;
  /// The same for a command that logs in as root.
  Captured onHost(const std::string& command, const std::string& host, std::vector<std::string> words = {}) const;
  /// The last run's log, without the times.
  std::string toolLog() const;

  /// A file of the simulated host's datastore.
  std::string download(const std::string& host, const std::string& encodedPath) const;

  /// A server's "address:port" by a name that leads to it, but that its certificate does not bear.
  static std::string misnamed(const std::string& address);

  const std::string certificate = folder / "certificate.pem";

 private:
  std::string serve(std::vector<std::string> arguments);

  const std::string key_ = folder / "key.pem";
  const std::string hosts_ = folder / "hosts";
  const ScopedVariable trusted_{"SSL_CERT_FILE", certificate};
  // The installation's programs resolve that name from here. A root need not have even `localhost` in /etc/hosts.
  const ScopedVariable resolved_{"NSS_WRAPPER_HOSTS", hosts_};
  const ScopedVariable direct_{"no_proxy", "*"};
  std::list<ChildProcess> servers_;
};
