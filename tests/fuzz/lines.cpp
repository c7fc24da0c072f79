// File URLs, and the triple lines in which they travel.
#include "jobtools/jobcontent/lines.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "common/text.h"
#include "fuzz/target.h"
#include "libqmcgen/url_coding.h"

// Under libFuzzer, an exit during an input is reported as a failure, unless the process is already going down.
extern "C" __attribute__((weak)) int __sanitizer_acquire_crash_state();

namespace {

/// What a coded path may take of a line's buffer, after "file://".
constexpr int kCodedRoom = 4089;

void require(bool condition) {
  if (!condition) std::abort();
}

/// The buffers fit some results and not others.
void translateInBuffers(const std::string& text) {
  for (const auto translate : {qm_translate_path_to_url, qm_translate_path_from_url}) {
    for (const int size : {1, static_cast<int>(text.size()) + 1}) {
      std::vector<char> buffer(size);
      int isUrl = 0;
      require(translate(text.c_str(), buffer.data(), size, &isUrl) < size);
    }
  }
}

bool fitsALine(const std::string& path) {
  std::vector<char> buffer(kCodedRoom);
  int isUrl = 0;
  return qm_translate_path_to_url(path.c_str(), buffer.data(), kCodedRoom, &isUrl) >= 0;
}

/// A path that does not fit ends the process that writes its line, with status 1 and one line on standard error.
void requireGivingUp(const std::string& path) {
  int errors[2];
  require(::pipe(errors) == 0);
  const pid_t child = ::fork();
  require(child >= 0);
  if (child == 0) {
    ::dup2(errors[1], STDERR_FILENO);
    if (__sanitizer_acquire_crash_state) __sanitizer_acquire_crash_state();
    tripleLine(path, 7);
    ::_exit(0);
  }
  ::close(errors[1]);
  const FileDescriptor reader(errors[0]);
  std::string said(256, '\0');
  said.resize(reader.read(said.data(), said.size()));
  int status = 0;
  require(::waitpid(child, &status, 0) == child);
  require(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  require(said ==
          text::cat("Error translating path to url. ", -EOVERFLOW, " (", std::strerror(EOVERFLOW), "). giving up\n"));
}

void requireRoundTrip(const std::string& path) {
  if (!fitsALine(path)) return requireGivingUp(path);
  std::string line = tripleLine(path, 7);
  const auto triple = readTriple(openText(line).get());
  require(triple && triple->dentry == 7 && urlToPath(triple->path) == path);
}

}  // namespace

bool consume(const std::string& bytes) {
  translateInBuffers(bytes);
  requireRoundTrip('/' + bytes.substr(0, bytes.find('\0')));

  std::string list = bytes + '\n';
  const InputStream stream = openText(list);
  int paths = 0;
  while (const auto triple = readTriple(stream.get())) paths += urlToPath(triple->path).has_value();
  return paths > 0;
}

std::vector<std::string> seeds() {
  // The last is too long for a line once it is coded.
  return {"/bin/ls 12 12\n/etc/motd 0 7", "file:///etc/it%27s%20odd 2147483647 1",
          "/bin/ls 1 2\n" + std::string(1400, ' ')};
}
