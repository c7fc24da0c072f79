// A private installation for tests of the real programs: what scripts/sandbox makes, under a test's control.
//
// While it exists QMROOT points at it, so `paths::` and ConfReader in the test's own process find it too.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "support/programs.h"

/// A port that nobody else can bind while this holds it: a socket bound to it on every address, without sharing, which
/// neither listens nor reads, so that a connection to a held TCP port is refused. Another's look for a free port passes
/// it over, as the kernel does for the local end of a connection. A port that was only free a moment ago may be
/// another test's service by the time that a program tries it. The type is SOCK_STREAM or SOCK_DGRAM.
class HeldPort {
 public:
  /// A port that was free.
  explicit HeldPort(int type);
  /// The port, unless something is bound to it; then nothing.
  static std::optional<HeldPort> ifFree(int type, int port);

  int number() const { return number_; }
  /// Lets go of the port, for the program that is to bind it.
  void release() { socket_ = FileDescriptor(); }

 private:
  HeldPort(FileDescriptor socket, int number) : socket_(std::move(socket)), number_(number) {}

  FileDescriptor socket_;
  int number_ = 0;
};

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
  /// Runs the command to its end, within kRunBound, and holds the port of a daemon that has not kept it.
  Captured run(std::vector<std::string> arguments, std::string_view input = {}) const;

  /// Starts qmrepod, qmjobd, qmmesgd or qmhinvd in the foreground, and waits until it is ready. Another test may take
  /// a daemon's port between its release and the daemon's bind; the daemon is then given another port.
  ChildProcess& start(const std::string& daemon, const std::vector<std::string>& options = {});
  /// Stops the daemon, and holds its port again where nothing else has bound it by then. A port that the daemon's
  /// connections linger on is passed over by any look for a free port for as long as they do.
  void stop(const std::string& daemon);
  /// Hands the hold of the daemon's port to the caller, as though another program had taken it. Throws
  /// std::logic_error if the installation does not hold it.
  HeldPort takePort(const std::string& daemon);
  /// What the daemon has written to its standard streams.
  std::string logOf(const std::string& daemon) const;

  /// The ports of qmrepod, qmmesgd and qmhinvd. The installation holds each while its daemon does not run, so that a
  /// program that tries the daemon is refused, rather than served by another test's daemon: from the start until the
  /// daemon's command is made (by command, run or start), and again once the run has ended or the daemon is stopped,
  /// unless the port is bound then.
  int servicePort = 0;
  int messagePort = 0;
  int inventoryPort = 0;

 private:
  void runStep(std::vector<std::string> words) const;
  ChildProcess& launch(const std::string& daemon, const std::vector<std::string>& options);
  /// Whether the daemon is ready, after it has logged from the offset on.
  bool isReady(const std::string& daemon, std::size_t logged) const;
  /// Gives a daemon that could not bind its port another one, which it holds until the next launch. Returns whether it
  /// did.
  bool movePort(const std::string& daemon, std::string_view log);
  /// Holds the daemon's port again, where it binds one and nothing is bound to it.
  void holdAgain(const std::string& daemon) const;

  TemporaryDirectory root_;
  std::filesystem::path canonicalRoot_;
  ScopedVariable rootVariable_;
  uid_t nextId_ = 61001;
  std::map<std::string, std::unique_ptr<ChildProcess>> daemons_;
  /// By daemon. Which ports are held changes nothing that the installation is, so that a command may let go of one.
  mutable std::map<std::string, HeldPort> held_;
};
