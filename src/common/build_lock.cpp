#include "common/build_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <system_error>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

namespace {

/// In the folder while nothing that its builds started can outlive the build-job that holds it: the steps run in a
/// namespace of their own, or what they left has ended. A folder without it, as one of a release whose steps never had
/// a namespace leaves it, may hold what a killed build-job left, and is looked through by the mark.
constexpr char kNothingLeft[] = "nothing-left";
/// Beside it, from when the folder may hold what a build left, as LeftoversSince has it: written as the note is
/// removed, and read only while the note is missing.
constexpr char kLeftoversSince[] = "leftovers-since";
/// Beside them, what a look passed over inside an exec once its patience was over, "BOOT PID START" a line.
constexpr char kHeldInExec[] = "held-in-exec";

void writeNote(const FileDescriptor& folder, const std::filesystem::path& named) { placeFileIn(folder, named, 0644); }

/// Nothing that a build or the job daemon starts inherits the lock.
FileDescriptor openFolder(const std::filesystem::path& folder) {
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void lock(const FileDescriptor& opened, const std::filesystem::path& folder) {
  if (TEMP_FAILURE_RETRY(::flock(opened.get(), LOCK_EX)) != 0) throwSystemError("cannot lock " + folder.native());
}

/// Whoever finds a job's folder must find it held, or take a build that is starting for one that has ended. So the
/// folder is made under a name that no job has, locked, and only then named for the job. Its tree may hold secrets,
/// devices and set-user-id programs, and the folder is made for our user alone. Returns nothing if another build of
/// the job has made it meanwhile.
std::optional<FileDescriptor> makeLocked(const std::filesystem::path& folder) {
  // Jobs are named by their numbers, so none has a name that begins with a dot.
  TemporaryDirectory made(text::cat('.', folder.filename().native()), folder.parent_path());
  FileDescriptor opened = openFolder(made.path());
  if (!opened) throwSystemError("cannot open " + made.path().native());
  lock(opened, made.path());
  // No build has run in it yet.
  writeNote(opened, made.path() / kNothingLeft);
  if (!made.keepAsNew(folder)) return std::nullopt;
  return opened;
}

/// The folder, or one that tests false if it is missing.
FileDescriptor openIfThere(const std::filesystem::path& folder) {
  FileDescriptor opened = openFolder(folder);
  if (!opened && errno != ENOENT) throwSystemError("cannot open " + folder.native(), folder);
  return opened;
}

FileDescriptor lockFolder(const std::filesystem::path& folder) {
  while (true) {
    if (FileDescriptor opened = openFolder(folder)) {
      lock(opened, folder);
      return opened;
    }
    if (errno != ENOENT) throwSystemError("cannot open " + folder.native(), folder);
    if (auto made = makeLocked(folder)) return std::move(*made);
    // Another build of the job made it first, and we wait for that one as for any other.
  }
}

}  // namespace

std::filesystem::path jobFolder(int jobID) { return paths::installed(text::cat("var/jobs/", jobID)); }

BuildLock BuildLock::take(int jobID) { return BuildLock(jobID, lockFolder(jobFolder(jobID))); }

std::optional<BuildLock> BuildLock::takeIfFree(int jobID) {
  const std::filesystem::path folder = jobFolder(jobID);
  FileDescriptor opened = openIfThere(folder);
  if (!opened) return BuildLock(jobID, std::move(opened));
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) == 0) return BuildLock(jobID, std::move(opened));
  if (errno == EWOULDBLOCK) return std::nullopt;
  throwSystemError("cannot lock " + folder.native());
}

BuildLock BuildLock::takeIfThere(int jobID) {
  const std::filesystem::path folder = jobFolder(jobID);
  FileDescriptor opened = openIfThere(folder);
  if (opened) lock(opened, folder);
  return BuildLock(jobID, std::move(opened));
}

bool BuildLock::ownsEntry(const std::filesystem::path& name) {
  return name == kNothingLeft || name == kLeftoversSince || name == kHeldInExec;
}

bool BuildLock::folderCameSince() const {
  if (hasFolder()) return false;
  std::error_code error;
  const bool there = std::filesystem::exists(jobFolder(jobID_), error);
  if (error) throw std::system_error(error, "cannot look for " + jobFolder(jobID_).native());
  return there;
}

BuildMark BuildLock::mark() const { return BuildMark(jobID_, jobFolder(jobID_), folder_); }

FileDescriptor BuildLock::placeFile(const std::filesystem::path& name, int flags) const {
  return placeFileIn(folder_, jobFolder(jobID_) / name, 0644, flags);
}

void BuildLock::noteUnconfinedSteps() const {
  const std::filesystem::path note = jobFolder(jobID_) / kNothingLeft;
  if (::faccessat(folder_.get(), kNothingLeft, F_OK, 0) != 0) {
    // Already removed, by an earlier step or an earlier build: the folder may hold leftovers from that moment on,
    // which stays as it was kept.
    if (errno == ENOENT) return;
    throwSystemError("cannot look for " + note.native());
  }
  // Kept first, so that a folder without the note has it, unless it was made before the moment was kept. Where /proc
  // does not show our own ids, as in a namespace that `unshare --pid` makes without a /proc of its own, no look here
  // could act on it, and a look elsewhere would have to pass over its namespace for good: the one kept stays.
  if (procShowsOwnIds()) keepMoment();
  // Whatever stands there, a folder too.
  std::error_code error;
  std::filesystem::remove_all(note, error);
  if (error) throw std::system_error(error, "cannot remove " + note.native());
}

void BuildLock::keepMoment() const {
  const FileDescriptor since = placeFileIn(folder_, jobFolder(jobID_) / kLeftoversSince, 0644);
  since.write(LeftoversSince::now().line() + '\n');
}

void BuildLock::noteTreeEnded() const {
  if (settled_) writeNote(folder_, jobFolder(jobID_) / kNothingLeft);
}

std::optional<std::string> BuildLock::readNote(const char* name) const {
  const std::filesystem::path path = jobFolder(jobID_) / name;
  // What is in its place may be no file, as a pipe that nobody writes to, which must not hold up the look.
  const FileDescriptor kept(::openat(folder_.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!kept && errno == ENOENT) return std::nullopt;
  struct stat status {};
  if (!kept || ::fstat(kept.get(), &status) != 0) throwSystemError("cannot read " + path.native());
  if (!S_ISREG(status.st_mode)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), path.native() + " is no regular file");
  }
  return kept.readToEnd();
}

std::optional<LeftoversSince> BuildLock::leftoversSince() const {
  // Whatever keeps it from being read leaves the moment unknown, and the look looks at every process.
  try {
    const auto kept = readNote(kLeftoversSince);
    return kept ? LeftoversSince::parse(*kept) : std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

HeldInExec BuildLock::heldInExec(std::vector<std::string>& unread) const {
  const std::filesystem::path path = jobFolder(jobID_) / kHeldInExec;
  std::optional<std::string> kept;
  try {
    kept = readNote(kHeldInExec);
  } catch (const std::system_error& error) {
    unread.push_back(error.what());
    return {};
  }
  HeldInExec held;
  for (const std::string& line : text::split(kept.value_or(""), '\n')) {
    const auto words = text::words(line);
    const auto pid = words.size() == 3 ? text::toNumber<pid_t>(words[1]) : std::nullopt;
    const auto startTime = words.size() == 3 ? text::toNumber<std::uint64_t>(words[2]) : std::nullopt;
    if (!pid || !startTime) {
      if (!line.empty())
        unread.push_back(text::cat("the line \"", line, "\" of ", path.native(), ", which does not parse"));
      continue;
    }
    // The look acts on it only where the process that has the id now started then.
    if (words[0] == bootId()) held.emplace(*pid, *startTime);
  }
  return held;
}

void BuildLock::keepHeldInExec(const HeldInExec& held) const {
  const std::filesystem::path path = jobFolder(jobID_) / kHeldInExec;
  if (held.empty()) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) throw std::system_error(error, "cannot remove " + path.native());
    return;
  }
  std::string lines;
  for (const auto& [pid, startTime] : held) lines += text::cat(bootId(), ' ', pid, ' ', startTime, '\n');
  placeFileIn(folder_, path, 0644).write(lines);
}

Leftovers BuildLock::endLeftovers(std::chrono::seconds patience) {
  if (!hasFolder()) return {};
  const BuildMark found = mark();
  if (::faccessat(folder_.get(), kNothingLeft, F_OK, 0) == 0) {
    settled_ = true;
    std::filesystem::remove_all(found.temporaryFolder());
    return {};
  }
  if (errno != ENOENT) throwSystemError("cannot look for " + (jobFolder(jobID_) / kNothingLeft).native());
  std::vector<std::string> unread;
  const HeldInExec held = heldInExec(unread);
  Leftovers leftovers = found.endLeftovers(leftoversSince(), patience, held);
  std::ranges::move(unread, std::back_inserter(leftovers.passedOver));
  // What the look has ended is told however the notes fare: one that cannot be kept is named, and leaves the folder to
  // be looked through again, with the whole patience, as where its file system has gone read-only.
  const auto keep = [&](const auto& note) {
    try {
      note();
    } catch (const std::system_error& error) {
      leftovers.passedOver.push_back(error.what());
    }
  };
  keep([&] { keepHeldInExec(leftovers.heldInExec); });
  // A moment of a namespace whose processes the look here may not see would be passed over by every later look: once a
  // look here has found nothing else, the folder may hold leftovers from now on, by our ids.
  if (leftovers.momentToRenew) keep([&] { keepMoment(); });
  // What was passed over may still carry the mark, and the next look looks for it again.
  settled_ = leftovers.passedOver.empty() && leftovers.heldInExec.empty();
  keep([&] { noteTreeEnded(); });
  return leftovers;
}
