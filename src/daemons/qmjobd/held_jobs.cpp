#include "daemons/qmjobd/held_jobs.h"

#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/kept_list.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"
#include "libqmcgen/qmlogger.h"

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0640;
constexpr char kHeading[] =
    "# The jobs that qmjobd holds, first come first: state platform kind flag job, and the pid, start time and boot "
    "of a started one's build-job\n";
constexpr char kStarted[] = "started";
constexpr char kWaiting[] = "waiting";

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

/// A started job's line ends in the pid, start time and boot of its build-job. A list of the last release names no
/// boot, and one of the release before it no build-job.
std::optional<HeldJob> parseLine(std::string_view line) {
  constexpr std::size_t kJobFields = 5, kUnbootedFields = 7, kBuildFields = 8;
  const auto fields = text::split(line, ' ');
  const bool started = fields[0] == kStarted;
  const bool named = started && (fields.size() == kUnbootedFields || fields.size() == kBuildFields);
  if ((fields.size() != kJobFields && !named) || (!started && fields[0] != kWaiting)) return std::nullopt;
  const auto platform = text::toNumber<long>(fields[1]);
  const auto kind = text::toNumber<std::int32_t>(fields[2]);
  const auto flag = text::toNumber<std::int32_t>(fields[3]);
  if (!platform || !kind || !flag || !jobIdIn(fields[4])) return std::nullopt;
  HeldJob held{{*platform, *kind, *flag, fields[4]}, std::nullopt};
  if (!started) return held;
  held.started.emplace();
  if (!named) return held;
  const auto pid = text::toNumber<pid_t>(fields[5]);
  const auto startTime = text::toNumber<std::uint64_t>(fields[6]);
  if (!pid || *pid <= 0 || !startTime) return std::nullopt;
  // That release went by the pid and start time alone, and so does its line.
  const std::string boot = fields.size() == kBuildFields ? fields[7] : bootId();
  if (boot.empty()) return std::nullopt;
  held.started->process = {*pid, *startTime, boot};
  return held;
}

std::string lineOf(const JobQueueEntry& job, const std::optional<StartedBuild>& started) {
  std::string line = text::cat(started ? kStarted : kWaiting, ' ', job.platform, ' ', job.buildKind, ' ', job.buildFlag,
                               ' ', job.jobId);
  if (started && started->process) {
    const ProcessIdentity& process = *started->process;
    line += text::cat(' ', process.pid, ' ', process.startTime, ' ', process.boot);
  }
  return line + '\n';
}

}  // namespace

HeldJobs::HeldJobs() : file_(paths::installed("var/qmjobd.queue")) {}

std::vector<HeldJob> HeldJobs::read() const {
  // The daemon's lock keeps any other writer off.
  removeUnfinishedReplacements(file_);
  std::vector<HeldJob> held;
  const auto take = [&](std::string_view line) {
    if (line.starts_with('#')) return true;
    auto job = parseLine(line);
    if (job) held.push_back(std::move(*job));
    return job.has_value();
  };
  readKeptList(file_, "job", take, [](const std::string& message) { log(message); });
  return held;
}

bool HeldJobs::keep(const std::deque<JobQueueEntry>& jobs, const std::optional<StartedBuild>& firstStarted) {
  std::string list = kHeading;
  for (const auto& job : jobs) list += lineOf(job, &job == &jobs.front() ? firstStarted : std::nullopt);
  try {
    replaceFile(file_, list, kFileMode);
  } catch (const std::exception& error) {
    if (std::exchange(kept_, false)) {
      log("Cannot keep the jobs in ", file_.native(),
          ", so no job leaves the kernel's queue, and none starts, until they can be: ", error.what());
    }
    return false;
  }
  if (!std::exchange(kept_, true)) log("The jobs are kept in ", file_.native(), " again.");
  return true;
}
