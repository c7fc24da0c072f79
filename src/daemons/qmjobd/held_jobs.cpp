/*
 * Writes the daemon's held jobs and unrecorded failures as lines of words split by single spaces,
 * and parses them back for the next daemon. JobLoop::takeUp calls read, and JobLoop::keepHeld
 * hands keep the whole state each time, since nothing is ever appended or edited in place. Each
 * lineOf and its parser share an order of fields, so they must change together. The only state
 * besides the path is kept_, the outcome of the last write: while it is false, JobLoop::pass
 * starts no build and tries the write again.
 */
#include "daemons/qmjobd/held_jobs.h"

#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/kept_list.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"
#include "libqmcgen/qmlogger.h"
#include "libqmcgen/url_coding.h"

namespace fs = std::filesystem;

namespace {

constexpr mode_t kFileMode = 0640;
// It must stay one line that begins with #, which is how read knows to skip it; any further line
// without that sign would be parsed as a job.
constexpr char kHeading[] =
    "# The jobs that qmjobd holds, first come first: state platform kind flag job, and the pid, start time and boot "
    "of a started one's build-job; then the failures that wait to be recorded: failed platform kind flag job, the "
    "job's last record as the build started, whether it took its folder and the job's last record as it ended (? "
    "unknown, - for none), and why\n";
// These words are on the disk for the next daemon to read, so a changed one makes it refuse the
// lines of an existing list.
constexpr char kStarted[] = "started";
constexpr char kWaiting[] = "waiting";
constexpr char kFailed[] = "failed";
constexpr char kUnknown[] = "?";
constexpr char kNone[] = "-";

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

constexpr std::size_t kJobFields = 5;

/// The queue entry that the first fields of a line name.
std::optional<JobQueueEntry> parseEntry(const std::vector<std::string>& fields) {
  // The caller must have checked that there are at least five fields, as both parsers do by their
  // count.
  const auto platform = text::toNumber<long>(fields[1]);
  const auto kind = text::toNumber<std::int32_t>(fields[2]);
  const auto flag = text::toNumber<std::int32_t>(fields[3]);
  if (!platform || !kind || !flag || !jobIdIn(fields[4])) return std::nullopt;
  return JobQueueEntry{*platform, *kind, *flag, fields[4]};
}

/// A started job's line ends in the pid, start time and boot of its build-job. A list of the last release names no
/// boot, and one of the release before it no build-job.
std::optional<HeldJob> parseJob(const std::vector<std::string>& fields) {
  constexpr std::size_t kUnbootedFields = 7, kBuildFields = 8;
  const bool started = fields[0] == kStarted;
  // A started line may have 5, 7 or 8 fields, a waiting one only 5: "waiting" with a pid and start
  // time is refused below.
  const bool named = started && (fields.size() == kUnbootedFields || fields.size() == kBuildFields);
  if ((fields.size() != kJobFields && !named) || (!started && fields[0] != kWaiting)) return std::nullopt;
  const auto entry = parseEntry(fields);
  if (!entry) return std::nullopt;
  HeldJob held{*entry, std::nullopt};
  if (!started) return held;
  held.started.emplace();
  if (!named) return held;
  const auto pid = text::toNumber<pid_t>(fields[5]);
  const auto startTime = text::toNumber<std::uint64_t>(fields[6]);
  if (!pid || *pid <= 0 || !startTime) return std::nullopt;
  // That release went by the pid and start time alone, and so does its line.
  const std::string boot = fields.size() == kBuildFields ? fields[7] : bootId();
  // A pid and start time can recur after a reboot, so without a boot they name no process for
  // certain.
  if (boot.empty()) return std::nullopt;
  held.started->process = {*pid, *startTime, boot};
  return held;
}

/// The id of a record, or `-` for none.
std::optional<LastRecord> parseRecord(std::string_view field) {
  // The outer optional tells whether the field could be read, the inner whether there is a record.
  // A plain nullopt here would turn "no record" into a bad field.
  if (field == kNone) return std::optional<LastRecord>(std::in_place);
  const auto id = text::toNumber<std::int64_t>(field);
  if (!id || *id <= 0) return std::nullopt;
  return std::optional<LastRecord>(std::in_place, *id);
}

std::string recordText(const LastRecord& record) { return record ? text::cat(*record) : kNone; }

std::optional<FailedBuildIdentity> parseIdentity(std::string_view tookFolder, std::string_view lastRecord) {
  const auto record = parseRecord(lastRecord);
  if ((tookFolder != "0" && tookFolder != "1") || !record) return std::nullopt;
  return FailedBuildIdentity{tookFolder == "1", *record};
}

/// The reason is coded as a path is, so that whatever it holds stays in one word of one line.
std::optional<UnrecordedFailure> parseFailure(const std::vector<std::string>& fields) {
  constexpr std::size_t kFailureFields = 9;
  if (fields.size() != kFailureFields || fields[0] != kFailed) return std::nullopt;
  const auto entry = parseEntry(fields);
  const auto reason = urlToPath(fields[8]);
  if (!entry || !reason || reason->empty()) return std::nullopt;
  UnrecordedFailure failure{*entry, std::nullopt, std::nullopt, *reason};
  // An unknown record leaves beforeStart unset, while "-" sets it to a known none. So "- 1 17" in
  // fields 5 to 7 gives a job without records before the build, a folder that was taken, and 17 as
  // the last record.
  if (fields[5] != kUnknown) {
    failure.beforeStart = parseRecord(fields[5]);
    if (!failure.beforeStart) return std::nullopt;
  }
  // Both fields of the identity are known, or neither is.
  if (fields[6] == kUnknown && fields[7] == kUnknown) return failure;
  failure.identity = parseIdentity(fields[6], fields[7]);
  if (!failure.identity) return std::nullopt;
  return failure;
}

std::string lineOf(const UnrecordedFailure& failure) {
  const auto& [job, beforeStart, identity, reason] = failure;
  // Nine words, the count that parseFailure demands, so an unknown value is still written as a
  // word of its own.
  return text::cat(kFailed, ' ', job.platform, ' ', job.buildKind, ' ', job.buildFlag, ' ', job.jobId, ' ',
                   beforeStart ? recordText(*beforeStart) : kUnknown, ' ',
                   identity ? text::cat(identity->tookFolder ? 1 : 0) : kUnknown, ' ',
                   identity ? recordText(identity->lastRecord) : kUnknown, ' ', pathToUrl(reason), '\n');
}

std::string lineOf(const JobQueueEntry& job, const std::optional<StartedBuild>& started) {
  std::string line = text::cat(started ? kStarted : kWaiting, ' ', job.platform, ' ', job.buildKind, ' ', job.buildFlag,
                               ' ', job.jobId);
  // Without a process the line keeps five fields and reads back as started by an unnamed
  // build-job. A seven-field line that was read has its boot filled in by then, and is written
  // with eight.
  if (started && started->process) {
    const ProcessIdentity& process = *started->process;
    line += text::cat(' ', process.pid, ' ', process.startTime, ' ', process.boot);
  }
  return line + '\n';
}

}  // namespace

HeldJobs::HeldJobs() : file_(paths::installed("var/qmjobd.queue")) {}

HeldList HeldJobs::read() const {
  // The daemon's lock keeps any other writer off.
  removeUnfinishedReplacements(file_);
  HeldList held;
  const auto take = [&](std::string_view line) {
    if (line.starts_with('#')) return true;
    const auto fields = text::split(line, ' ');
    // No line fits both parsers, as their first words differ. A malformed failure falls through to
    // parseJob, which refuses it too.
    if (auto failure = parseFailure(fields)) {
      held.failures.push_back(std::move(*failure));
      return true;
    }
    auto job = parseJob(fields);
    if (job) held.jobs.push_back(std::move(*job));
    return job.has_value();
  };
  readKeptList(file_, "job", take, [](const std::string& message) { log(message); });
  return held;
}

bool HeldJobs::keep(const std::deque<JobQueueEntry>& jobs, const std::optional<StartedBuild>& firstStarted,
                    const std::vector<UnrecordedFailure>& failures) {
  std::string list = kHeading;
  // The first job is told by its address, not its id, so another entry with the same id would not
  // be marked as started. With no jobs, front is not called and firstStarted goes unused.
  for (const auto& job : jobs) list += lineOf(job, &job == &jobs.front() ? firstStarted : std::nullopt);
  for (const auto& failure : failures) list += lineOf(failure);
  try {
    replaceFile(file_, list, kFileMode);
  } catch (const std::exception& error) {
    // The exchange yields the previous outcome, so only a change is logged: failure, failure,
    // success, success logs the first and the third. As kept_ begins true, a first success is
    // silent.
    if (std::exchange(kept_, false)) {
      log("Cannot keep the jobs in ", file_.native(),
          ", so no job leaves the kernel's queue, and none starts, until they can be: ", error.what());
    }
    return false;
  }
  if (!std::exchange(kept_, true)) log("The jobs are kept in ", file_.native(), " again.");
  return true;
}
