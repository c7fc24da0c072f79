// A file system of one program, a copy of sleep, whose exec it holds once the new program's stack is laid out but not
// its environment, until it is let go (support/held-exec). It needs root, /dev/fuse, and a mount namespace of its own.
// What waits for the file system inside an exec waits even after SIGKILL, until it is let go or the file system is
// gone: so the processes that may wait for it are started by it, and end after it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <list>
#include <optional>
#include <string_view>

#include "common/process.h"

class HeldExec {
 public:
  /// Mounts the file system at the folder, which it makes. Throws std::runtime_error if it cannot.
  explicit HeldExec(const std::filesystem::path& folder);
  HeldExec(const HeldExec&) = delete;
  HeldExec& operator=(const HeldExec&) = delete;
  ~HeldExec();

  ChildProcess& start(const Command& command) { return started_.emplace_back(command); }
  const std::filesystem::path& folder() const { return folder_; }
  void letGo() const;

  /// Whether the process waits inside its exec of the program, at the page that the file system holds: before the
  /// server has said so, it may wait only for a page on its way, and a signal still ends it. Or, for a process of
  /// another name, in a read of such a page by any of its threads.
  bool holds(pid_t process, std::string_view name = "program") const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path said_;
  std::optional<ChildProcess> server_;
  std::list<ChildProcess> started_;
};
