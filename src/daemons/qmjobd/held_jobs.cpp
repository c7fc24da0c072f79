#include "daemons/qmjobd/held_jobs.h"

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
constexpr char kHeading[] =
    "# The jobs that qmjobd holds, first come first: state platform kind flag job, and the pid and start time of a "
    "started one's build-job\n";
constexpr char kStarted[] = "started";
constexpr char kWaiting[] = "waiting";

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

/// A started job's line ends in the pid and start time of its build-job, except in a list of the last release.
std::optional<HeldJob> parseLine(std::string_view line) {
  constexpr std::size_t kJobFields = 5, kBuildFields = 2;
  const auto fields = text::split(line, ' ');
  const bool started = fields[0] == kStarted;
  const bool named = started && fields.size() == kJobFields + kBuildFields;
  if ((fields.size() != kJobFields && !named) || (!started && fields[0] != kWaiting)) return std::nullopt;
  const auto platform = text::toNumber<long>(fields[1]);
  const auto kind = text::toNumber<std::int32_t>(fields[2]);
  const auto flag = text::toNumber<std::int32_t>(fields[3]);
  // A job id is whatever bytes the message held.
  auto id = urlToPath(fields[4]);
  if (!platform || !kind || !flag || !id || id->empty()) return std::nullopt;
  HeldJob held{{*platform, *kind, *flag, std::move(*id)}, std::nullopt};
  if (!started) return held;
  held.started.emplace();
  if (!named) return held;
  const auto pid = text::toNumber<pid_t>(fields[5]);
  const auto startTime = text::toNumber<std::uint64_t>(fields[6]);
  if (!pid || *pid <= 0 || !startTime) return std::nullopt;
  held.started->process = {*pid, *startTime};
  return held;
}

std::string lineOf(const JobQueueEntry& job, const std::optional<StartedBuild>& started) {
  std::string line = text::cat(started ? kStarted : kWaiting, ' ', job.platform, ' ', job.buildKind, ' ', job.buildFlag,
                               ' ', pathToUrl(job.jobId));
  if (started && started->process) line += text::cat(' ', started->process->pid, ' ', started->process->startTime);
  return line + '\n';
}

}  // namespace

HeldJobs::HeldJobs() : file_(paths::installed("var/qmjobd.queue")) {}

std::vector<HeldJob> HeldJobs::read() const {
  // The daemon's lock keeps any other writer off.
  removeUnfinishedReplacements(file_);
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

void HeldJobs::keep(const std::deque<JobQueueEntry>& jobs, const std::optional<StartedBuild>& firstStarted) const {
  std::string list = kHeading;
  for (const auto& job : jobs) list += lineOf(job, &job == &jobs.front() ? firstStarted : std::nullopt);
  try {
    replaceFile(file_, list, kFileMode);
  } catch (const std::exception& error) {
    log("Cannot keep the jobs in ", file_.native(), ", so they are held in memory only: ", error.what());
  }
}
