#include "support/installation.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/paths.h"
#include "common/text.h"
#include "support/process_state.h"

namespace fs = std::filesystem;

namespace {

int jobQueue() { return ::msgget(paths::jobQueueKey(), 0); }

fs::path logPath(const std::string& daemon) { return paths::installed("logs") / (daemon + ".out"); }

void appendLine(const fs::path& file, const std::string& line) {
  const auto before = fs::last_write_time(file);
  FileDescriptor::open(file, O_WRONLY | O_APPEND).write(line + "\n");
  // A running daemon's libnss-wrapper reads the file again only if its time differs by a whole second.
  fs::last_write_time(file, before + std::chrono::seconds(1));
}

/// The socket that listens on the UDP port, as its descriptors name it ("socket:[INODE]"); empty if there is none.
std::string udpSocket(int port) {
  std::istringstream table(readFile("/proc/net/udp"));
  const std::string local = text::format(":%04X", port);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, address, remote, skipped, inode;
    fields >> slot >> address >> remote;
    if (!address.ends_with(local) || remote != "00000000:0000") continue;
    // State, queues, timer, retransmits, uid and timeout come before the inode.
    for (int field = 0; field < 6; ++field) fields >> skipped;
    fields >> inode;
    return "socket:[" + inode + "]";
  }
  return "";
}

/// Whether the process waits for a datagram on the UDP port. A daemon that binds its port before the rest of its start,
/// so that no second one can start, is ready only then.
bool awaitsDatagram(pid_t pid, int port) {
  const std::string socket = udpSocket(port);
  for (const auto& waiting : threadsWaitingIn(pid, SYS_recvfrom)) {
    // The first argument is the descriptor.
    std::error_code closed;
    const fs::path descriptor = fs::read_symlink(text::cat("/proc/", pid, "/fd/", waiting.arguments[0]), closed);
    if (!closed && descriptor == socket) return true;
  }
  return false;
}

}  // namespace

HeldPort::HeldPort(int type) : socket_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (!socket_ || ::bind(socket_.get(), generic, size) != 0 || ::getsockname(socket_.get(), generic, &size) != 0) {
    throwSystemError("cannot find a free port");
  }
  number_ = ntohs(address.sin_port);
}

std::optional<HeldPort> HeldPort::ifFree(int type, int port) {
  FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  const sockaddr_in address{AF_INET, htons(port), {htonl(INADDR_ANY)}, {}};
  if (socket && ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return HeldPort(std::move(socket), port);
  }
  if (socket && errno == EADDRINUSE) return std::nullopt;
  throwSystemError(text::cat("cannot hold port ", port));
}

bool isBound(const std::string& protocol, int port) {
  return readFile("/proc/net/" + protocol).find(text::format(":%04X 00000000:0000 ", port)) != std::string::npos;
}

/// Whether some process holds a lock on the file. /proc/locks names it by device and inode, and only the inode is
/// compared, since a layered file system may show the device otherwise than stat does.
bool isLocked(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return false;
  const std::string inode = text::format(":%lu ", static_cast<unsigned long>(status.st_ino));
  return readFile("/proc/locks").find(inode) != std::string::npos;
}

namespace {

/// A daemon that binds a port of its own, and the port's type.
struct DaemonPort {
  std::string_view daemon;
  int Installation::*number;
  int type;
};
constexpr DaemonPort kDaemonPorts[] = {
    {"qmrepod", &Installation::servicePort, SOCK_STREAM},
    {"qmmesgd", &Installation::messagePort, SOCK_STREAM},
    {"qmhinvd", &Installation::inventoryPort, SOCK_DGRAM},
};

const DaemonPort* portOf(std::string_view daemon) {
  for (const DaemonPort& port : kDaemonPorts) {
    if (port.daemon == daemon) return &port;
  }
  return nullptr;
}

}  // namespace

Installation::Installation(const fs::path& repositoryTemplate)
    : canonicalRoot_(fs::canonical(root_.path())), rootVariable_("QMROOT", canonicalRoot_) {
  for (const DaemonPort& port : kDaemonPorts) {
    this->*port.number = held_.emplace(port.daemon, HeldPort(port.type)).first->second.number();
  }
  runStep({"make_private_installation", canonicalRoot_, stagedPath("").parent_path()});
  runStep({"configure_private_installation", canonicalRoot_, text::cat(servicePort), text::cat(messagePort),
           text::cat(inventoryPort)});
  fs::copy_file(repositoryTemplate, paths::repository());
}

namespace {

/// Kills whatever runs with the root in its environment, as all that the installation's daemons and programs start
/// does; what another user runs, and what clears its environment, are passed over. Returns whether it found any.
bool killWhatRunsIn(const fs::path& root) {
  using namespace std::string_literals;
  const std::string entry = "\0QMROOT="s + root.native() + '\0';
  bool found = false;
  for (const fs::directory_entry& folder : fs::directory_iterator("/proc")) {
    const auto pid = text::toNumber<pid_t>(folder.path().filename().native());
    if (!pid || *pid == ::getpid()) continue;
    try {
      // The descriptor names the process whose environment is read, also if its id goes to another meanwhile.
      const FileDescriptor process = openProcessId(*pid);
      if (!process) continue;
      const auto environment = readFileIfThere(folder.path() / "environ");
      if (!environment || ('\0' + *environment).find(entry) == std::string::npos) continue;
      // One that the kernel refuses the signal is found all the same, and looked at again.
      (void)!sendSignal(process, SIGKILL);
      found = true;
    } catch (const std::system_error&) {
      // It has ended, or is another user's.
    }
  }
  return found;
}

}  // namespace

Installation::~Installation() {
  daemons_.clear();
  // A test that fails may leave a build-job, its steps and what they started running, also in sessions of their own.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds && killWhatRunsIn(canonicalRoot_); ++round) {
  }
  ::msgctl(jobQueue(), IPC_RMID, nullptr);
}

void Installation::runStep(std::vector<std::string> words) const {
  words.insert(words.begin(), {"bash", "-ec", R"(. "$0"; "$@")", sourcePath("scripts/lib/private_installation.sh")});
  const auto result = capture({.arguments = std::move(words)});
  if (result.status != 0) throw std::runtime_error(result.errors);
}

void Installation::configure(const std::string& key, const std::string& value) {
  runStep({"configure", canonicalRoot_, key, value});
}

uid_t Installation::addAccount(const std::string& name, const std::vector<std::string>& furtherGroups) {
  const uid_t uid = nextId_++;
  runStep({"forget_account", canonicalRoot_, name});
  appendLine(root() / "etc/passwd", text::cat(name, ":x:", uid, ':', uid, "::/nonexistent:/bin/false"));
  appendLine(root() / "etc/group", text::cat(name, ":x:", uid, ':'));
  // A group may have several lines: all that matters is the names of a user's groups.
  for (const auto& group : furtherGroups)
    appendLine(root() / "etc/group", text::cat(group, ":x:", nextId_++, ':', name));
  return uid;
}

Command Installation::command(std::vector<std::string> arguments, const std::string& user) const {
  // A daemon is to bind its port.
  held_.erase(arguments.at(0));
  fs::path passwd = root() / "etc/passwd";
  if (user != "qmadmin") {
    passwd += "." + user;
    writeFile(passwd, text::cat(user, ":x:", ::geteuid(), ':', ::getegid(), "::/nonexistent:/bin/false\n"));
  }
  arguments.at(0) = programPath(arguments.at(0));
  return {.arguments = std::move(arguments),
          .environment = {{"QMROOT", root()},
                          {"USER", user},
                          {"LOGNAME", user},
                          {"LD_PRELOAD", "libnss_wrapper.so"},
                          {"NSS_WRAPPER_PASSWD", passwd},
                          {"NSS_WRAPPER_GROUP", root() / "etc/group"},
                          {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0"}}};
}

Captured Installation::run(std::vector<std::string> arguments, std::string_view input) const {
  const std::string program = arguments.at(0);
  Captured result = capture(command(std::move(arguments)), input, runWithinBound);
  holdAgain(program);
  return result;
}

ChildProcess& Installation::start(const std::string& daemon, const std::vector<std::string>& options) {
  constexpr int kMostStarts = 5;
  for (int started = 1;; ++started) {
    std::error_code missing;
    const std::uintmax_t size = fs::file_size(logPath(daemon), missing);
    const std::size_t logged = missing ? 0 : size;
    ChildProcess& child = launch(daemon, options);
    if (eventually([&] { return isReady(daemon, logged) || !child.running(); }) && child.running()) return child;
    const std::string log = logOf(daemon);
    if (started == kMostStarts || !movePort(daemon, std::string_view(log).substr(std::min(logged, log.size())))) {
      throw std::runtime_error(daemon + " did not start: " + log);
    }
  }
}

ChildProcess& Installation::launch(const std::string& daemon, const std::vector<std::string>& options) {
  stop(daemon);
  Command launch = command({daemon, "-d"});
  launch.arguments.insert(launch.arguments.end(), options.begin(), options.end());
  const auto log = FileDescriptor::open(logPath(daemon), O_WRONLY | O_CREAT | O_APPEND, 0600);
  launch.output = launch.errors = log.get();
  return *(daemons_[daemon] = std::make_unique<ChildProcess>(launch));
}

bool Installation::movePort(const std::string& daemon, std::string_view log) {
  const DaemonPort* port = portOf(daemon);
  // 98 is EADDRINUSE.
  const std::string_view taken = daemon == "qmhinvd" ? "bind() returned 98 " : "Cannot bind to ";
  if (port == nullptr || log.find(taken) == std::string_view::npos) return false;
  const int number = this->*port->number = held_.insert_or_assign(daemon, HeldPort(port->type)).first->second.number();
  if (daemon == "qmhinvd") {
    configure("qmdiscoverd.port", std::to_string(number));
  } else {
    configure(daemon + ".endpoint", text::cat("127.0.0.1:", number));
  }
  return true;
}

void Installation::holdAgain(const std::string& daemon) const {
  const DaemonPort* port = portOf(daemon);
  if (port == nullptr || held_.contains(daemon)) return;
  if (auto held = HeldPort::ifFree(port->type, this->*port->number)) held_.insert_or_assign(daemon, std::move(*held));
}

void Installation::stop(const std::string& daemon) {
  if (daemons_.erase(daemon) > 0) holdAgain(daemon);
}

HeldPort Installation::takePort(const std::string& daemon) {
  const auto held = held_.find(daemon);
  if (held == held_.end()) throw std::logic_error("the installation does not hold the port of " + daemon);
  HeldPort port = std::move(held->second);
  held_.erase(held);
  return port;
}

std::string Installation::logOf(const std::string& daemon) const { return readFile(logPath(daemon)); }

bool Installation::isReady(const std::string& daemon, std::size_t logged) const {
  // The queue may be there before the daemon, and another's; it says that it is ready once it has taken up its jobs.
  if (daemon == "qmjobd") {
    return logOf(daemon).find("qmjobd ready to begin operations.", logged) != std::string::npos;
  }
  if (daemon == "qmhinvd") return awaitsDatagram(daemons_.at(daemon)->pid(), inventoryPort);
  // Whatever is bound to the port may be another test's daemon, until this one says that it is ready.
  const std::string log = logOf(daemon);
  return isBound("tcp", daemon == "qmmesgd" ? messagePort : servicePort) && log.size() > logged &&
         log.find(" ready to begin operations.", logged) != std::string::npos;
}
