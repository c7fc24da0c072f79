// A private installation for tests of the real programs: what scripts/sandbox makes, under a test's control.
//
// While it exists QMROOT points at it, so `paths::` and ConfReader in the test's own process find it too.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "support/programs.h"

/// A port that was free a moment ago. The type is SOCK_STREAM or SOCK_DGRAM.
int freePort(int type);

/// Whether something listens on the port, found out without a connection. The protocol is "tcp" or "udp".
bool isBound(const std::string& protocol, int port);

class Installation {
 public:
  /// The repository is a copy of the template. The programs are links, which a test may remove and replace.
  explicit Installation(const std::filesystem::path& repositoryTemplate = newRepository());
  ~Installation();

  /// Its one true path, as the programs resolve QMROOT, even where the temporary folder is reached through a link.
  const std::filesystem::path& root() const { return canonicalRoot_; }

  /// Sets a key of etc/conf.
  void configure(const std::string& key, const std::string& value);

  /// Gives the system, though not the repository, a user with a group of the same name. Returns the uid. Whatever
  /// account of that name the host has, and the host's groups that name it, are not seen.
  uid_t addAccount(const std::string& name, const std::vector<std::string>& furtherGroups = {});

  /// One of our programs, named by the first argument, in the installation's environment.
  /// It takes itself for `user`, whom the service believes because the process is really the daemon's own user.
  Command command(std::vector<std::string> arguments, const std::string& user = "qmadmin") const;
  /// Runs the command to its end, within kRunBound.
  Captured run(std::vector<std::string> arguments, std::string_view input = {}) const;

  /// Starts qmrepod, qmjobd, qmmesgd or qmhinvd in the foreground, and waits until it is ready. Another test may take
  /// a daemon's port before the daemon binds it; the daemon is then given another port.
  ChildProcess& start(const std::string& daemon, const std::vector<std::string>& options = {});
  void stop(const std::string& daemon);
  /// What the daemon has written to its standard streams.
  std::string logOf(const std::string& daemon) const;

  int servicePort;
  int messagePort;
  int inventoryPort;

 private:
  void runStep(std::vector<std::string> words) const;
  ChildProcess& launch(const std::string& daemon, const std::vector<std::string>& options);
  /// Whether the daemon is ready, after it has logged from the offset on.
  bool isReady(const std::string& daemon, std::size_t logged) const;
  /// Gives a daemon that could not bind its port another one. Returns whether it did.
  bool movePort(const std::string& daemon, std::string_view log);

  TemporaryDirectory root_;
  std::filesystem::path canonicalRoot_;
  ScopedVariable rootVariable_;
  uid_t nextId_ = 61001;
  std::map<std::string, std::unique_ptr<ChildProcess>> daemons_;
};
