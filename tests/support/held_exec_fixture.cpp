#include "support/held_exec_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <csignal>
#include <stdexcept>

#include "common/files.h"
#include "common/text.h"
#include "support/programs.h"

HeldExec::HeldExec(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directory(folder_);
  const std::filesystem::path said = folder_.native() + ".said";
  const auto output = FileDescriptor::open(said, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  server_.emplace(Command{.arguments = {buildPath("tests/support/held-exec"), folder_.native(), "/bin/sleep"},
                          .output = output.get()});
  if (!eventually([&] { return readFile(said) == "ready\n"; })) throw std::runtime_error("held-exec mounts nothing");
}

HeldExec::~HeldExec() {
  server_->stop(SIGTERM);
  ::umount2(folder_.c_str(), MNT_DETACH);
}

void HeldExec::letGo() const { ::kill(server_->pid(), SIGUSR1); }

bool HeldExec::holds(pid_t process) {
  return readFile(text::cat("/proc/", process, "/wchan")) == "request_wait_answer" &&
         readFile(text::cat("/proc/", process, "/comm")) == "program\n";
}
