// held-exec FOLDER PROGRAM: mounts at FOLDER a file system of one file, `program`, a copy of PROGRAM whose first page
// alone is served until SIGUSR1 comes. An exec of it reads that page, lays out the new program's stack and stays inside
// the exec, held at the first look at a later page, until then. Prints "ready" once it is mounted, and "held" as it
// holds a look: before that, a process that waits inside the exec may still be ended by a signal, which a loaded
// machine leaves time for. Needs root, and lets any user run the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// The kernel's messages, as far as an exec needs them.
struct InHeader {
  std::uint32_t length, opcode;
  std::uint64_t unique, node;
  std::uint32_t uid, gid, pid;
  std::uint16_t extensionLength, padding;
};
struct OutHeader {
  std::uint32_t length;
  std::int32_t error;
  std::uint64_t unique;
};
struct Attributes {
  std::uint64_t inode, size, blocks, accessed, modified, changed;
  std::uint32_t accessedNs, modifiedNs, changedNs, mode, links, uid, gid, device, blockSize, flags;
};
struct InitOut {
  std::uint32_t major, minor, readAhead, flags;
  std::uint16_t background, congestion;
  std::uint32_t maxWrite, timeGranularity;
  std::uint16_t maxPages, alignment;
  std::uint32_t flags2, stackDepth, unused[6];
};
struct EntryOut {
  std::uint64_t node, generation, entryValid, attributesValid;
  std::uint32_t entryValidNs, attributesValidNs;
  Attributes attributes;
};
struct AttributesOut {
  std::uint64_t valid;
  std::uint32_t validNs, dummy;
  Attributes attributes;
};
struct OpenOut {
  std::uint64_t handle;
  std::uint32_t flags, padding;
};
struct ReadIn {
  std::uint64_t handle, offset;
  std::uint32_t size;
};
enum Opcode : std::uint32_t {
  kLookup = 1,
  kForget = 2,
  kGetAttributes = 3,
  kOpen = 14,
  kRead = 15,
  kOpenFolder = 27,
  kInit = 26,
  kInterrupt = 36,
  kDestroy = 38,
  kForgetMany = 42
};
constexpr std::uint64_t kRoot = 1, kProgram = 2, kPage = 4096;

int device = -1;
volatile sig_atomic_t letGo = 0;

void reply(std::uint64_t unique, const void* body, std::size_t size, int error = 0) {
  std::vector<char> message(sizeof(OutHeader) + size);
  const OutHeader header{static_cast<std::uint32_t>(message.size()), error, unique};
  std::memcpy(message.data(), &header, sizeof header);
  if (size != 0) std::memcpy(message.data() + sizeof header, body, size);
  (void)!::write(device, message.data(), message.size());
}

Attributes attributesOf(std::uint64_t node, std::size_t size) {
  Attributes attributes{};
  attributes.inode = node;
  attributes.mode = node == kRoot ? S_IFDIR | 0755 : S_IFREG | 0755;
  attributes.links = node == kRoot ? 2 : 1;
  attributes.size = node == kRoot ? 0 : size;
  attributes.blocks = (attributes.size + 511) / 512;
  attributes.blockSize = kPage;
  return attributes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: held-exec FOLDER PROGRAM\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string program{std::istreambuf_iterator<char>(file), {}};
  device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0 || program.empty()) {
    std::perror("held-exec");
    return 1;
  }
  // Any user may run the program, as root may let them.
  const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
  if (::mount("held-exec", argv[1], "fuse", MS_NODEV | MS_NOSUID, options.c_str()) != 0) {
    std::perror("held-exec: mount");
    return 1;
  }
  // Taken only inside the wait for the next request, which it ends: one that came while a request was served would
  // otherwise be seen only after the next one, which may never come.
  struct sigaction action {};
  action.sa_handler = [](int) { letGo = 1; };
  ::sigaction(SIGUSR1, &action, nullptr);
  sigset_t letGoSignal, waiting;
  ::sigemptyset(&letGoSignal);
  ::sigaddset(&letGoSignal, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &letGoSignal, &waiting);
  ::sigdelset(&waiting, SIGUSR1);
  std::vector<std::pair<std::uint64_t, ReadIn>> held;
  const auto serve = [&](std::uint64_t unique, const ReadIn& read) {
    const std::size_t size = std::min<std::size_t>(read.size, program.size() - std::min(program.size(), read.offset));
    reply(unique, program.data() + std::min(program.size(), read.offset), size);
  };
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<char> request(1 << 20);
  for (;;) {
    pollfd next{.fd = device, .events = POLLIN, .revents = 0};
    const int waited = ::ppoll(&next, 1, nullptr, &waiting);
    if (letGo) {
      for (const auto& [unique, read] : std::exchange(held, {})) serve(unique, read);
    }
    if (waited < 0 && errno == EINTR) continue;
    const ssize_t got = ::read(device, request.data(), request.size());
    if (got < static_cast<ssize_t>(sizeof(InHeader))) return 0;
    InHeader in{};
    std::memcpy(&in, request.data(), sizeof in);
    const char* body = request.data() + sizeof in;
    switch (in.opcode) {
      case kInit: {
        // No read ahead: each page is asked for when it is needed.
        InitOut out{};
        out.major = 7;
        out.minor = 31;
        out.maxWrite = kPage;
        out.timeGranularity = 1;
        out.maxPages = 1;
        reply(in.unique, &out, sizeof out);
        break;
      }
      case kLookup:
        if (std::strcmp(body, "program") == 0) {
          EntryOut out{};
          out.node = kProgram;
          out.attributes = attributesOf(kProgram, program.size());
          reply(in.unique, &out, sizeof out);
        } else {
          reply(in.unique, nullptr, 0, -ENOENT);
        }
        break;
      case kGetAttributes: {
        AttributesOut out{};
        out.attributes = attributesOf(in.node, program.size());
        reply(in.unique, &out, sizeof out);
        break;
      }
      case kOpen:
      case kOpenFolder: {
        const OpenOut out{};
        reply(in.unique, &out, sizeof out);
        break;
      }
      case kRead: {
        ReadIn read{};
        std::memcpy(&read, body, sizeof read);
        if (read.offset < kPage || letGo) {
          serve(in.unique, read);
        } else {
          held.emplace_back(in.unique, read);
          std::printf("held\n");
          std::fflush(stdout);
        }
        break;
      }
      case kForget:
      case kForgetMany:
      case kInterrupt: break;
      case kDestroy: return 0;
      default: reply(in.unique, nullptr, 0, -ENOSYS);
    }
  }
}
