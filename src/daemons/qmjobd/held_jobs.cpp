#include "daemons/qmjobd/held_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmcgen/url_coding.h"

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0640;
constexpr char kHeading[] = "# The jobs that qmjobd holds, first come first: state platform kind flag job\n";
constexpr char kStarted[] = "started";
constexpr char kWaiting[] = "waiting";

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

std::optional<HeldJob> parseLine(std::string_view line) {
  const auto fields = text::split(line, ' ');
  if (fields.size() != 5 || (fields[0] != kStarted && fields[0] != kWaiting)) return std::nullopt;
  const auto platform = text::toNumber<long>(fields[1]);
  const auto kind = text::toNumber<std::int32_t>(fields[2]);
  const auto flag = text::toNumber<std::int32_t>(fields[3]);
  // A job id is whatever bytes the message held.
  auto id = urlToPath(fields[4]);
  if (!platform || !kind || !flag || !id || id->empty()) return std::nullopt;
  return HeldJob{{*platform, *kind, *flag, std::move(*id)}, fields[0] == kStarted};
}

std::string lineOf(const JobQueueEntry& job, bool started) {
  return text::cat(started ? kStarted : kWaiting, ' ', job.platform, ' ', job.buildKind, ' ', job.buildFlag, ' ',
                   pathToUrl(job.jobId), '\n');
}

void syncFolder(const fs::path& folder) {
  const auto opened = FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY);
  if (::fsync(opened.get()) != 0) throwSystemError("cannot sync " + folder.native());
}

/// What a daemon that was killed while it wrote the list left behind. The daemon's lock keeps any other writer off.
void removeUnfinishedLists(const fs::path& file) {
  std::error_code ignored;
  const std::string stem = file.filename().native() + '.';
  for (const auto& entry : fs::directory_iterator(file.parent_path(), ignored)) {
    if (entry.path().filename().native().starts_with(stem)) fs::remove(entry.path(), ignored);
  }
}

}  // namespace

HeldJobs::HeldJobs() : file_(paths::installed("var/qmjobd.queue")) {}

std::vector<HeldJob> HeldJobs::read() const {
  removeUnfinishedLists(file_);
  std::vector<HeldJob> held;
  std::ifstream list(file_);
  std::string line;
  for (int number = 1; std::getline(list, line); ++number) {
    if (line.starts_with('#')) continue;
    if (auto job = parseLine(line)) {
      held.push_back(std::move(*job));
    } else {
      log("Passed over line ", number, " of ", file_.native(), ", which names no job: ", line);
    }
  }
  return held;
}

void HeldJobs::keep(const std::deque<JobQueueEntry>& jobs, bool firstStarted) const {
  std::string list = kHeading;
  for (const auto& job : jobs) list += lineOf(job, firstStarted && &job == &jobs.front());
  try {
    TemporaryFile replacement(file_.filename().native(), file_.parent_path());
    replacement.descriptor().write(list);
    if (::fsync(replacement.descriptor().get()) != 0) throwSystemError("cannot sync " + replacement.path().native());
    replacement.keepAs(file_, kFileMode);
    syncFolder(file_.parent_path());
  } catch (const std::exception& error) {
    log("Cannot keep the jobs in ", file_.native(), ", so they are held in memory only: ", error.what());
  }
}
