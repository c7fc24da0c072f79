#include "platform/build-job/image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/options/tool.h"
#include "common/paths.h"
#include "jobtools/jobcontent/list_file.h"

namespace {

namespace fs = std::filesystem;

// The tools run in the job's folder and get these names as they are, so the script has no path to quote.
constexpr char kRoot[] = "root";
constexpr char kArchive[] = "image.cgz";
constexpr char kUnfinishedArchive[] = "image.cgz.part";
constexpr char kLog[] = "build.log";
constexpr char kScript[] = "fill.sh";
constexpr char kList[] = "image.list";
constexpr char kOwners[] = "owners.fakeroot";

bool holds(std::string_view line, std::string_view words) { return line.find(words) != std::string_view::npos; }

bool isFailedInstruction(std::string_view line) {
  return holds(line, "Failed to generate any output for instruction") ||
         holds(line, "Failed to get set of Applications") ||
         (holds(line, "Add of Application ID") && line.ends_with("FAILED"));
}

bool isUnmetNeed(std::string_view line) { return holds(line, ": cannot find ") && line.ends_with(" needs"); }

/// The entry "/" does not count: the script has made that directory, whatever mode the family gives it.
bool isUnwrittenEntry(std::string_view line) {
  constexpr std::string_view kLead = "storegetfile: Unable to process ";
  return line.starts_with(kLead) && !line.starts_with(text::cat(kLead, kRoot, "/ dentry "));
}

/// Only root can give files away and make devices. For anyone else fakeroot remembers them from step to step, so that
/// the archive comes out the same.
std::vector<std::string> asRoot(std::vector<std::string> command) {
  if (geteuid() != 0) command.insert(command.begin(), {"fakeroot", "-i", kOwners, "-s", kOwners, "--"});
  return command;
}

}  // namespace

ImageBuilder::ImageBuilder(int jobID) : jobID_(jobID), folder_(jobFolder(jobID)) {}

void ImageBuilder::makeFolder() {
  lock_ = BuildLock::take(jobID_);
  // The folder itself stays, since the lock is on it.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
  log_ = FileDescriptor::open(folder_ / kLog, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (geteuid() != 0) writeFile(folder_ / kOwners, "");
}

void ImageBuilder::fillJob(UnmetNeeds unmetNeeds) {
  auto script = FileDescriptor::open(folder_ / kScript, O_WRONLY | O_CREAT, 0644);
  Command command{.arguments = {paths::installed("bin/jobfill"), text::cat("--jobID=", jobID_), "--output",
                                "--libdirs=" + paths::installed("etc/libdirs.conf").native()},
                  .output = script.get()};
  // Twice shows each instruction.
  if (tool::verbosity > 0) command.arguments.insert(command.arguments.end(), {"-v", "-v"});
  runStep("jobfill", command, [&](std::string_view line) {
    return isFailedInstruction(line) || (unmetNeeds == UnmetNeeds::Fail && isUnmetNeed(line));
  });
  script.close();
}

void ImageBuilder::writeTree() {
  runStep(kScript, {.arguments = asRoot({"/bin/sh", kScript}), .environment = {{"root", kRoot}}}, isUnwrittenEntry);
}

std::uintmax_t ImageBuilder::packTree() {
  writeFile(folder_ / kList, listTree());
  runStep("cpiopack", {asRoot({paths::installed("bin/cpiopack"), text::cat("--completelist=", kList),
                               text::cat("--archive=", kUnfinishedArchive), text::cat("--rootdir=", kRoot, '/')})});
  fs::rename(folder_ / kUnfinishedArchive, folder_ / kArchive);
  return fs::file_size(folder_ / kArchive);
}

void ImageBuilder::abandon(std::string_view reason) noexcept {
  std::error_code ignored;
  for (const char* archive : {kArchive, kUnfinishedArchive}) fs::remove(folder_ / archive, ignored);
  try {
    if (log_) log_.write(text::cat("The build failed: ", reason, '\n'));
  } catch (const std::system_error& error) {
    tool::say("Cannot write ", (folder_ / kLog).native(), ": ", error.code().message());
  }
}

void ImageBuilder::runStep(std::string_view name, Command command, const FailureTest& isFailure) {
  command.directory = folder_;
  log_.write(text::cat("$ ", commandText(command.arguments), '\n'));
  const Captured result = capture(std::move(command));
  log_.write(result.errors);

  const std::vector<std::string> lines = text::words(result.errors, "\n");
  if (result.status != 0) {
    tool::fail(name, " ended with status ", result.status, lines.empty() ? "." : ": " + lines.back());
  }
  if (!isFailure) return;
  if (const auto failure = std::ranges::find_if(lines, isFailure); failure != lines.end()) tool::fail(*failure);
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
