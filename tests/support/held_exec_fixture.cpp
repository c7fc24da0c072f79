#include "support/held_exec_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "common/files.h"
#include "common/text.h"
#include "support/programs.h"

HeldExec::HeldExec(const std::filesystem::path& folder) : folder_(folder), said_(folder_.native() + ".said") {
  std::filesystem::create_directory(folder_);
  const auto output = FileDescriptor::open(said_, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  server_.emplace(Command{.arguments = {buildPath("tests/support/held-exec"), folder_.native(), "/bin/sleep"},
                          .output = output.get()});
  if (!eventually([&] { return readFile(said_) == "ready\n"; })) throw std::runtime_error("held-exec mounts nothing");
}

HeldExec::~HeldExec() {
  server_->stop(SIGTERM);
  ::umount2(folder_.c_str(), MNT_DETACH);
}

void HeldExec::letGo() const { ::kill(server_->pid(), SIGUSR1); }

bool HeldExec::holds(pid_t process, std::string_view name) const {
  if (!readFile(said_).ends_with("held\n") || readFile(text::cat("/proc/", process, "/comm")) != text::cat(name, '\n'))
    return false;
  const std::string tasks = text::cat("/proc/", process, "/task/");
  return std::ranges::any_of(idsIn(tasks), [&](pid_t thread) {
    return readFileIfThere(text::cat(tasks, thread, "/wchan")) == "request_wait_answer";
  });
}
