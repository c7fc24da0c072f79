#include "platform/build-job/image_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "common/options/tool.h"
#include "common/paths.h"
#include "jobtools/jobcontent/list_file.h"
#include "libqmrepo/sqlite/stmt.h"

namespace {

namespace fs = std::filesystem;

// The tools run in the job's folder and get these names as they are, so the script has no path to quote.
constexpr char kRoot[] = "root";
constexpr char kArchive[] = "image.cgz";
constexpr char kUnfinishedArchive[] = "image.cgz.part";
constexpr const char* kArchives[] = {kArchive, kUnfinishedArchive};
constexpr char kLog[] = "build.log";
constexpr char kScript[] = "fill.sh";
constexpr char kList[] = "image.list";
constexpr char kOwners[] = "owners.fakeroot";

using Lines = std::vector<std::string>;

bool holds(std::string_view line, std::string_view words) { return line.find(words) != std::string_view::npos; }

// The repository's errors run over lines of their own: the reason indented below the line that leads to it, then
// kStatementHeading and the statement, after which the message that holds the error closes.

bool isOnlyClosing(std::string_view line) { return line.find_first_not_of(").") == std::string_view::npos; }

/// The last message in `lines`, on one line. If it holds a repository error, the statement is left out: a status
/// keeps the reason, and build.log keeps the rest.
std::string lastMessage(std::span<const std::string> lines) {
  if (lines.empty()) return {};
  const auto heading = std::ranges::find(lines | std::views::reverse, kStatementHeading);
  const auto beforeHeading = std::ranges::distance(heading, lines.rend()) - 1;
  const bool closesWithTheError = heading == lines.rbegin() + 1 || isOnlyClosing(lines.back());
  if (beforeHeading < 2 || !closesWithTheError || !heading[1].starts_with('\t')) return lines.back();
  return text::cat(heading[2], text::trim(heading[1]), isOnlyClosing(lines.back()) ? lines.back() : "");
}

/// A failure found among the messages, with what the tool said of it just before when that names the same thing.
std::string withCause(const Lines& lines, Lines::const_iterator failure, std::string_view subject) {
  const std::string cause = lastMessage(std::span(lines.begin(), failure));
  return holds(cause, subject) ? text::cat(*failure, ": ", cause) : *failure;
}

std::optional<std::string> firstLine(const Lines& lines, const auto& test) {
  const auto line = std::ranges::find_if(lines, test);
  return line == lines.end() ? std::nullopt : std::optional(*line);
}

bool isFailedInstruction(std::string_view line) {
  return holds(line, "Failed to generate any output for instruction") ||
         holds(line, "Failed to get set of Applications") ||
         (holds(line, "Add of Application ID") && line.ends_with("FAILED"));
}

bool isUnmetNeed(std::string_view line) { return holds(line, ": cannot find ") && line.ends_with(" needs"); }

constexpr std::string_view kUnwrittenEntry = "storegetfile: Unable to process ";

/// The entry "/" does not count: the script has made that directory, whatever mode the family gives it.
bool isUnwrittenEntry(std::string_view line) {
  return line.starts_with(kUnwrittenEntry) && !line.starts_with(text::cat(kUnwrittenEntry, kRoot, "/ dentry "));
}

/// The first entry that could not be written, with why: the repository library names the path that it failed on.
std::optional<std::string> firstUnwrittenEntry(const Lines& lines) {
  const auto failure = std::ranges::find_if(lines, isUnwrittenEntry);
  if (failure == lines.end()) return std::nullopt;
  const std::string_view entry = std::string_view(*failure).substr(kUnwrittenEntry.size());
  return withCause(lines, failure, text::cat('"', entry.substr(0, entry.rfind(" dentry ")), '"'));
}

/// Only root can give files away and make devices, and not even root inside a user namespace that it was given, as in
/// a container without privileges. Without that right fakeroot remembers them from step to step, so that the archive
/// comes out the same. It gives nothing away for real: in the steps' user namespace, which maps our user alone, that
/// would fail for any other owner.
std::vector<std::string> asRoot(std::vector<std::string> command, bool fakeRoot) {
  if (fakeRoot) {
    command.insert(command.begin(), {"env", "FAKEROOTDONTTRYCHOWN=1", "fakeroot", "-i", kOwners, "-s", kOwners, "--"});
  }
  return command;
}

/// Whether this process can make device nodes, which it tries in the folder. Throws std::system_error for an error
/// that says nothing of the right.
bool makesDevices(const fs::path& folder) {
  if (geteuid() != 0) return false;
  const fs::path tried = folder / ".device";
  const dev_t null = makedev(1, 3);
  if (::mknod(tried.c_str(), S_IFCHR | 0600, null) != 0) {
    if (errno == EPERM) return false;
    throwSystemError("cannot make " + tried.native());
  }
  fs::remove(tried);
  return true;
}

}  // namespace

std::string withoutStatement(std::string_view reason) {
  return holds(reason, kStatementHeading) ? lastMessage(text::words(reason, "\n")) : std::string(reason);
}

ImageBuilder::ImageBuilder(int jobID) : jobID_(jobID), folder_(jobFolder(jobID)) {}

void ImageBuilder::takeFolder() {
  // What a step leaves behind, also where it leaves its parent, comes to us rather than to init.
  adoptOrphans();
  lock_ = BuildLock::take(jobID_);
  mark_ = lock_->mark();
  // A build-job that was killed may have left its steps running, where they had no namespace of their own.
  const Leftovers found = lock_->endLeftovers();
  if (!found.ended.empty()) {
    // Said again in the log, once it is this build's.
    endedEarlier_ =
        text::cat("Ended what an earlier build of job ", jobID_, " left running: ", text::join(found.ended, ", "));
    tool::say(endedEarlier_);
  }
  for (const std::string& process : found.passedOver) {
    tool::say("Passed over while ending what an earlier build of job ", jobID_, " left running: ", process);
  }
}

void ImageBuilder::clearFolder() {
  clearing_ = true;
  // An entry that cannot be removed stops the clearing. By then the earlier image is gone, and the log is ours. A
  // folder in an image's place goes as any other entry does.
  for (const char* archive : kArchives) fs::remove_all(folder_ / archive);
  // Whatever stands in the place of a file of ours, a pipe, a link or a folder, is replaced.
  log_ = lock_->placeFile(kLog, O_APPEND);
  if (!endedEarlier_.empty()) log_.write(endedEarlier_ + '\n');
  // The folder itself stays, since the lock is on it, and so does what it notes in it.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
    const fs::path name = entry.path().filename();
    if (name != kLog && !BuildLock::ownsEntry(name)) fs::remove_all(entry.path());
  }
  fakeRoot_ = !makesDevices(folder_);
  if (fakeRoot_) lock_->placeFile(kOwners).close();
}

void ImageBuilder::fillJob(UnmetNeeds unmetNeeds) {
  auto script = lock_->placeFile(kScript);
  Command command{.arguments = {paths::installed("bin/jobfill"), text::cat("--jobID=", jobID_), "--output",
                                "--libdirs=" + paths::installed("etc/libdirs.conf").native()},
                  .output = script.get()};
  // Twice shows each instruction.
  if (tool::verbosity > 0) command.arguments.insert(command.arguments.end(), {"-v", "-v"});
  runStep("jobfill", command, [&](const Lines& lines) {
    return firstLine(lines, [&](std::string_view line) {
      return isFailedInstruction(line) || (unmetNeeds == UnmetNeeds::Fail && isUnmetNeed(line));
    });
  });
  script.close();
}

void ImageBuilder::writeTree() {
  runStep(kScript, {.arguments = asRoot({"/bin/sh", kScript}, fakeRoot_), .environment = {{"root", kRoot}}},
          firstUnwrittenEntry);
}

std::uintmax_t ImageBuilder::packTree() {
  auto list = lock_->placeFile(kList);
  list.write(listTree());
  list.close();
  runStep("cpiopack", {asRoot({paths::installed("bin/cpiopack"), text::cat("--completelist=", kList),
                               text::cat("--archive=", kUnfinishedArchive), text::cat("--rootdir=", kRoot, '/')},
                              fakeRoot_)});
  fs::rename(folder_ / kUnfinishedArchive, folder_ / kArchive);
  return fs::file_size(folder_ / kArchive);
}

void ImageBuilder::abandon() noexcept {
  if (!clearing_) return;
  std::error_code ignored;
  for (const char* archive : kArchives) fs::remove(folder_ / archive, ignored);
}

void ImageBuilder::logFailure(std::string_view reason) noexcept {
  if (!log_) return;
  try {
    log_.write(text::cat("The build failed: ", reason, '\n'));
  } catch (const std::system_error& error) {
    tool::say("Cannot write ", (folder_ / kLog).native(), ": ", error.code().message());
  }
}

void ImageBuilder::runStep(std::string_view name, Command command, const FailureTest& findFailure) {
  command.directory = folder_;
  command.environment.merge(mark_->stepEnvironment());
  fs::create_directory(mark_->temporaryFolder());
  log_.write(text::cat("$ ", commandText(command.arguments), '\n'));
  std::vector<std::string> notEnded;
  bool begun = true;
  const Captured result = capture(std::move(command), {}, [&](const Command& step) {
    StepEnd end = awaitStep(step);
    notEnded = std::move(end.notEnded);
    begun = end.begun;
    return end.status;
  });
  log_.write(result.errors);
  // What the kernel holds in the step's namespace holds its first process in its exit too, which is not waited for.
  if (!notEnded.empty()) tool::fail(heldByLeftovers(jobID_, notEnded));
  // Nothing that the step has left running may go on writing while the next one reads, nor once the build has ended.
  endStep();

  if (!begun) {
    tool::fail(name, " never began: the first process of its namespace ended as it started, with status ",
               result.status, '.');
  }
  const Lines lines = text::words(result.errors, "\n");
  if (result.status != 0) {
    tool::fail(name, " ended with status ", result.status, lines.empty() ? "." : ": " + lastMessage(lines));
  }
  if (!findFailure) return;
  if (const auto failure = findFailure(lines)) tool::fail(*failure);
}

StepEnd ImageBuilder::awaitStep(const Command& command) {
  if (const auto confined = confinement_.start(command)) {
    if (confinement_.hostProc() && !std::exchange(hostProcSaid_, true)) {
      log_.write(text::cat("The steps see the host's /proc, since the kernel refuses them one of their own (",
                           *confinement_.hostProc(),
                           "): in it, their ids are not those that they know themselves by.\n"));
    }
    return StepConfinement::await(*confined);
  }
  if (!std::exchange(unconfinedSaid_, true)) {
    log_.write(
        text::cat("The steps run without a process-id namespace of their own, which the kernel refuses (",
                  *confinement_.refusal(), "): if build-job is killed, the next build of the job, or the ",
                  "job daemon, ends what they leave running by the mark in its environment, which a process that ",
                  "clears or rewrites its environment, or runs as another user, no longer carries.\n"));
  }
  lock_->noteUnconfinedSteps();
  return {awaitChild(spawn(command)), {}};
}

void ImageBuilder::endStep() const {
  const auto left = endDescendants();
  if (!left.empty()) tool::fail(heldByLeftovers(jobID_, left));
  lock_->noteTreeEnded();
  fs::remove_all(mark_->temporaryFolder());
}

/// As `find . | sort` would, which puts each directory before its entries.
std::string ImageBuilder::listTree() const {
  const fs::path root = folder_ / kRoot;
  std::vector<std::string> names = {"."};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    names.push_back('.' + entry.path().native().substr(root.native().size()));
    // cpiopack would read two names, and pass over both in silence.
    if (holds(names.back(), "\n")) tool::fail("A name with a line break cannot be packed: ", names.back());
  }
  std::ranges::sort(names);
  return text::join(names, "\n") + '\n';
}
