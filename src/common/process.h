// Child processes, started from an argument vector and never through a shell.
//
// A child inherits no descriptor but its three standard streams, and no blocked or ignored signal. A program that
// cannot be started is thrown as std::system_error.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Command {
  /// The program and its arguments. A program without a "/" is looked up in PATH.
  std::vector<std::string> arguments;
  /// Set on top of our own environment.
  std::map<std::string, std::string> environment = {};
  /// The working directory; ours if empty.
  std::filesystem::path directory = {};
  /// The descriptors that become the standard streams; ours if negative.
  int input = -1;
  int output = -1;
  int errors = -1;
  bool newSession = false;
};

/// Starts the command and leaves it to the caller to reap it.
pid_t spawn(const Command& command);

/// Waits for a child and returns its status as a shell would: the exit code, or 128 plus the signal that ended it.
int waitFor(pid_t child);

inline int run(const Command& command) { return waitFor(spawn(command)); }

struct Captured {
  int status = 0;
  std::string output;
  std::string errors;
};

/// Runs the command on the given input and collects the streams that it does not direct elsewhere.
Captured capture(Command command, std::string_view input = {});

/// A running child that does not outlive this object.
class ChildProcess {
 public:
  explicit ChildProcess(const Command& command) : pid_(spawn(command)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  int wait();
  /// Sends the signal, unless the child has ended already, and waits.
  int stop(int signal);

 private:
  pid_t pid_;
  std::optional<int> status_;
};
