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
  if (!platform || !kind || !flag || !jobIdIn(fields[4])) return std::nullopt;
  return HeldJob{{*platform, *kind, *flag, fields[4]}, fields[0] == kStarted};
}

std::string lineOf(const JobQueueEntry& job, bool started) {
  return text::cat(started ? kStarted : kWaiting, ' ', job.platform, ' ', job.buildKind, ' ', job.buildFlag, ' ',
                   job.jobId, '\n');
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

bool HeldJobs::keep(const std::deque<JobQueueEntry>& jobs, bool firstStarted) {
  std::string list = kHeading;
  for (const auto& job : jobs) list += lineOf(job, firstStarted && &job == &jobs.front());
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
