#include "common/build_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/process.h"
#include "common/process_tree.h"
#include "common/text.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

/// The variable that marks the processes of a build.
constexpr char kMark[] = "QMBUILD";

using Found = FoundProcess;

/// What a look at a process tells of the mark. One that is closed runs as our user, but the kernel keeps what it
/// carries from us, as it keeps a setgid program's.
enum class Told { marked, unmarked, ended, notYet, closed };

/// How what somebody has made to end is named, by what the look at its environment told.
std::string_view madeToEndAs(Told told) {
  if (told == Told::notYet) return ", whose environment cannot be read yet, and which has been made to end";
  if (told == Told::closed)
    return ", which runs as the build's user but is closed to it, and which has been made to end";
  return ", which has been made to end";
}

/// Fields of /proc/PID/stat, and the flag of a kernel thread among its flags.
constexpr std::size_t kMemoryField = 23, kCodeEndField = 27, kStackField = 28, kEnvironmentStartField = 50,
                      kEnvironmentEndField = 51;
constexpr unsigned long kKernelThread = 0x00200000;

/// What /proc/PID/stat, or a thread's /proc/PID/task/TID/stat, shows of the memory of a process. An exec lays out the
/// new program's stack, then maps the program, which may wait for its file, and only then lays out its environment, in
/// memory that has none at first: the environment's start and end stay 0 until then, and while the kernel lists the
/// entries they are equal, as they are for good in a process started with none. Only once it is done does the kernel
/// record where the program's code ends, which no process can set back to 0.
struct Memory {
  unsigned long flags = 0, size = 0, codeEnd = 0, stack = 0, environmentStart = 0, environmentEnd = 0;
};

/// Nothing once what the folder shows has gone. Throws std::system_error.
std::optional<Memory> memoryIn(const std::string& folder) {
  const auto fields = statFields(folder);
  if (!fields) return std::nullopt;
  const auto field = [&](std::size_t number) {
    const auto value = statField(*fields, number);
    if (!value)
      throw std::system_error(std::make_error_code(std::errc::bad_message), "cannot read " + folder + "/stat");
    return *value;
  };
  return Memory{field(kFlagsField), field(kMemoryField),           field(kCodeEndField),
                field(kStackField), field(kEnvironmentStartField), field(kEnvironmentEndField)};
}

/// The folder of /proc that shows the memory of a process: its own, or, once its main thread has ended while others
/// run on, one of theirs. Its main thread then shows as a zombie without memory, but the process has not ended until
/// its last thread has, which its pidfd says too. Told::unmarked for a kernel thread, which has no memory, and
/// Told::ended once no thread of the process has any. Throws std::system_error.
std::variant<std::string, Told> memoryFolderOf(pid_t process) {
  const std::string own = text::cat("/proc/", process);
  const auto memory = memoryIn(own);
  if (!memory) return Told::ended;
  if ((memory->flags & kKernelThread) != 0) return Told::unmarked;
  if (memory->size != 0) return own;
  for (const pid_t thread : idsIn(own + "/task")) {
    std::string folder = text::cat(own, "/task/", thread);
    if (const auto shown = thread == process ? std::nullopt : memoryIn(folder); shown && shown->size != 0)
      return folder;
  }
  return Told::ended;
}

/// The environment that the process was started with, as the folder shows it, or Told::closed if the kernel keeps it
/// from us, or Told::ended. Throws std::system_error if it cannot be read.
std::variant<std::string, Told> environmentIn(const std::string& folder) {
  try {
    auto entries = readOfProcess(folder + "/environ");
    if (!entries) return Told::ended;
    return std::move(*entries);
  } catch (const std::system_error& error) {
    if (closedToUs(error.code().value())) return Told::closed;
    throw;
  }
}

/// An environment, and the folder of /proc that showed it.
struct Environment {
  std::string entries;
  std::string folder;
};

/// The environment that the process was started with, or Told::closed if the kernel keeps it from us, or
/// Told::ended. Throws std::system_error if it cannot be read.
std::variant<Environment, Told> environmentOf(pid_t process) {
  for (std::string tried;;) {
    auto shown = memoryFolderOf(process);
    if (const Told* told = std::get_if<Told>(&shown)) return *told;
    std::string& folder = std::get<std::string>(shown);
    auto read = environmentIn(folder);
    if (std::string* entries = std::get_if<std::string>(&read)) return Environment{std::move(*entries), folder};
    // The thread that showed the memory may have ended since, while another runs on.
    if (const Told told = std::get<Told>(read); told != Told::ended || folder == tried) return told;
    tried = std::move(folder);
  }
}

/// Whose the process is, by the kernel's own rule for who may signal it: ours where its real or saved uid is our
/// user's, as a setuid program's real one stays, and another user's otherwise, Told::unmarked. Nothing for ours, which
/// is read, and is closed to us where it runs as another user too. Where /proc keeps even the users from us, as
/// hidepid=1 keeps every process that we may not read, one that a signal of ours could reach is ours, and Told::closed.
/// Throws std::system_error.
std::optional<Told> toldByUsers(pid_t process) {
  try {
    const auto users = usersOf(process);
    if (!users) return Told::ended;
    if (users->real != ::getuid() && users->saved != ::getuid()) return Told::unmarked;
    return std::nullopt;
  } catch (const std::system_error& error) {
    if (!closedToUs(error.code().value())) throw;
  }
  if (::kill(process, 0) == 0) return Told::closed;
  if (errno == ESRCH) return Told::ended;
  if (errno == EPERM) return Told::unmarked;
  throwSystemError(text::cat("cannot look at process ", process));
}

/// Where a process's stack and environment lie.
struct Layout {
  unsigned long stack = 0, environmentStart = 0, environmentEnd = 0;

  bool operator==(const Layout&) const = default;
};

/// What an environment that reads empty tells, as the folder that showed it shows the process now: a process started
/// with no environment at all carries no mark; one whose environment is not laid out yet is inside an exec, and so is
/// looked at again, as is one whose folder has no memory to show by now: its thread has ended, while another may run
/// on. Otherwise its layout, which is read again.
std::variant<Layout, Told> toldByLayout(const std::string& folder) {
  const auto memory = memoryIn(folder);
  if (!memory || memory->size == 0) return Told::notYet;
  if (memory->codeEnd == 0) return Told::notYet;
  if (memory->environmentStart == memory->environmentEnd) return Told::unmarked;
  return Layout{memory->stack, memory->environmentStart, memory->environmentEnd};
}

bool holds(std::string_view environment, std::string_view entry) {
  return std::ranges::any_of(std::views::split(environment, '\0'),
                             [&](const auto& word) { return std::string_view(word.begin(), word.end()) == entry; });
}

/// Whether the process carries `entry`. Throws std::system_error if that cannot be told.
Told tell(pid_t process, std::string_view entry) {
  // What another user runs is never the build's, and is not even read: an exec of its own would hold up the read.
  // Another user's is one that ours may not signal.
  if (const auto told = toldByUsers(process)) return *told;
  std::optional<Layout> before;
  for (;;) {
    auto environment = environmentOf(process);
    const Told* told = std::get_if<Told>(&environment);
    if (told && *told != Told::closed) return *told;
    const auto* shown = std::get_if<Environment>(&environment);
    if (shown && !shown->entries.empty() && !holds(shown->entries, entry)) return Told::unmarked;
    // Nor is what the build's user may not signal, whatever it carries or however it reads, as a program that it has
    // run since the look above may have made it. The build's user is the one that ends what the build left: build-job,
    // or the job daemon that started it.
    if (!before) {
      if (const auto byUsers = toldByUsers(process)) return *byUsers;
    }
    if (told) return *told;
    const auto& [entries, folder] = *shown;
    if (!entries.empty()) return Told::marked;
    auto layout = toldByLayout(folder);
    if (const Told* told = std::get_if<Told>(&layout)) return *told;
    // The read may have met the memory of the program before an exec, which had gone by then; so it is read once
    // more. Empty again where it lay, it cannot be read at all.
    if (before) return *before == std::get<Layout>(layout) ? Told::unmarked : Told::notYet;
    before = std::get<Layout>(layout);
  }
}

/// The namespace whose process ids /proc shows us, as "pid:[INODE]". Throws std::system_error.
std::string processIdNamespace() {
  std::error_code error;
  std::string named = std::filesystem::read_symlink("/proc/self/ns/pid", error);
  if (error) throw std::system_error(error, "cannot read /proc/self/ns/pid");
  return named;
}

/// What was passed over, by id, named with why: what cannot be told is never taken for the build's.
using PassedOver = std::map<pid_t, std::string>;

/// What a round of the look met.
struct Marked {
  /// What carries the mark and runs, before the deadline, by a descriptor as far as the look may keep them.
  std::vector<Found> found;
  /// Whether anything that carries the mark runs, kept or not, or, once the deadline is over, is stopped.
  bool runs = false;
  /// What the end met anew in the round, as "process PID (NAME)": first met, asked, or stopped.
  std::vector<std::string> anew;
  PassedOver passedOver;
  /// What somebody has made to end, named with why: passed over too, but named only if it is still there once the look
  /// tells its outcome.
  std::vector<Found> madeToEnd;
  /// What it passed over inside an exec once the patience was over.
  HeldInExec held;
};

/// Whether the /proc that we see has any of the options, as the kernel shows them: those of the last mount there, which
/// lies on top.
bool procHasAny(std::initializer_list<std::string_view> wanted) {
  std::vector<std::string> options;
  // "ID PARENT DEVICE ROOT MOUNT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS"
  for (const std::string& line : text::split(readFile("/proc/self/mountinfo"), '\n')) {
    const auto fields = text::words(line);
    const std::size_t tags = line.find(" - ");
    if (fields.size() < 5 || fields[4] != "/proc" || tags == std::string::npos) continue;
    options = text::split(text::words(std::string_view(line).substr(tags + 3)).back(), ',');
  }
  return std::ranges::any_of(options, [&](std::string_view option) { return std::ranges::count(wanted, option) > 0; });
}

/// Whether /proc lists only the processes that may be looked at, as hidepid=2 (invisible) has it, or only those that
/// may be traced, as hidepid=4 (ptraceable) has it: one of our user that the kernel keeps from us, as a setgid program,
/// is then not even there. A kernel before 5.8 shows the value as a number, a later one by its name. Root is shown all.
bool procHidesProcesses() {
  return ::geteuid() != 0 && procHasAny({"hidepid=2", "hidepid=invisible", "hidepid=4", "hidepid=ptraceable"});
}

/// Whether /proc shows nothing but processes (subset=pid): without the files that tell the boot, the ids handed out
/// and how many processes have started, no look can tell what a build left.
bool procShowsOnlyProcesses() { return procHasAny({"subset=pid"}); }

/// The ids of processes that /proc hides, among those handed out since the moment up to `last`, or among all where
/// that is not known or the ids may have come round past it since: each that names a process that a signal of ours
/// could reach is ours, by the kernel's rule. A thread that leads no process is none.
std::vector<pid_t> hiddenProcesses(const std::optional<LeftoversSince>& since, pid_t last) {
  const auto highest = highestProcessId();
  const bool all = !since || idsMayHaveComeRoundSince({since->started, since->lastId});
  const pid_t after = all ? last : since->lastId;
  std::vector<pid_t> hidden;
  const auto probe = [&](pid_t pid) {
    if (pid == 1 || !signalReaches(pid)) return;
    // At hidepid=4 the folder of one that /proc does not list is refused rather than missing.
    if (::access(text::cat("/proc/", pid).c_str(), F_OK) == 0 || (errno != ENOENT && !closedToUs(errno))) return;
    hidden.push_back(pid);
  };
  if (!all && after <= last) {
    for (pid_t pid = after + 1; pid <= last; ++pid) probe(pid);
    return hidden;
  }
  // They have come round to the lowest since, or may have.
  for (pid_t pid = after + 1; pid < highest.value_or(after + 1); ++pid) probe(pid);
  for (pid_t pid = 1; pid <= last; ++pid) probe(pid);
  return hidden;
}

/// The folder of the jobs' folders, as /proc shows a working folder, and the job whose folder is looked after.
struct JobFolders {
  std::filesystem::path all;
  int ours = 0;

  /// Whether the process works in the folder of another job, or below it: while its environment cannot be read, it is
  /// that job's, whose look ends it, and none of ours.
  bool othersHold(pid_t process) const {
    std::error_code error;
    const auto working = std::filesystem::read_symlink(text::cat("/proc/", process, "/cwd"), error);
    if (error || all.empty()) return false;
    const auto within = working.lexically_relative(all);
    if (within.empty()) return false;
    // A folder that has been removed shows as "NAME (deleted)", which names no job.
    const auto job = text::toNumber<int>(within.begin()->native());
    return job && *job != ours;
  }
};

/// The end of what the look finds carrying the mark, by one deadline (EndByDeadline), whichever round meets it, and the
/// one record of what it met there, each process by its id and start time, so that a later process that has the id is
/// another.
class Asked {
 public:
  Asked() = default;
  Asked(const Asked&) = delete;
  Asked& operator=(const Asked&) = delete;

  /// Whether the process that has the id now is one that the end met.
  bool holds(pid_t pid) const {
    // What has never had the id is not even looked at, as /proc may keep it from us.
    const auto withId = index_.lower_bound({pid, 0});
    if (withId == index_.end() || withId->first.first != pid) return false;
    const auto process = identify(pid);
    return process && index_.contains({process->pid, process->startTime});
  }

  /// Acts on a process that carries the mark, which the descriptor names: asks it to end, once, before the deadline and
  /// where it started before the moment; stops it once the deadline is over. Whether that was news: the end had not met
  /// the process, or has now asked or stopped it. A signal that the kernel refuses is named with the process.
  bool meet(const Found& process, std::optional<ProcessIdentity> identity = std::nullopt) {
    // Known before it is signalled, as it may end at once, be reaped and have its id taken.
    if (!identity) identity = identify(process.pid);
    if (!identity || isReaped(process.handle)) return false;
    const auto [at, first] = index_.try_emplace({identity->pid, identity->startTime}, met_.size());
    if (first) met_.push_back({*identity, process.name});
    Met& met = met_[at->second];
    if (end_.isOver()) {
      if (!end_.stop(identity->pid, identity->startTime)) return false;
      send(met, process.handle, SIGSTOP);
      return true;
    }
    const bool ask = end_.ask(identity->pid, identity->startTime);
    if (ask) {
      for (const int number : {SIGTERM, SIGCONT}) send(met, process.handle, number);
    }
    // The deadline runs from the first asking, or from the first that was met where that started later.
    end_.deadline();
    return first || ask;
  }

  /// The one deadline of all that the look asks, once it has met anything.
  Clock::time_point deadline() const { return end_.deadline(); }
  bool isOver() const { return end_.isOver(); }
  bool hasMet() const { return !met_.empty(); }
  /// Whether the kernel has refused a signal to anything that it met, which nothing gets past: the look fails at once,
  /// naming it, rather than look on for as long as its deadline or its patience lasts.
  bool hasRefused() const {
    return std::ranges::any_of(met_, [](const Met& met) { return !met.refusal.empty(); });
  }
  bool hasStoppedToKill() const {
    return std::ranges::any_of(met_, [&](const Met& met) { return isStoppedToKill(met); });
  }

  /// Kills what it has stopped, each by a descriptor opened anew by its id and start time, so that no id that has gone
  /// to another process is signalled, and waits kKilledWithin for it, holding as many descriptors at a time as the look
  /// may keep beside the `kept` of its own.
  void killStopped(std::size_t kept) {
    std::vector<const Met*> killed;
    for (Met& met : met_) {
      if (!isStoppedToKill(met)) continue;
      end_.kill(met.process.pid, met.process.startTime);
      const FileDescriptor process = openProcess(met.process);
      if (process && send(met, process, SIGKILL)) killed.push_back(&met);
    }
    const auto until = Clock::now() + kKilledWithin;
    const std::size_t room = std::max<std::size_t>(1, descriptorsToKeep() - std::min(kept, descriptorsToKeep()));
    for (std::size_t first = 0; first < killed.size(); first += room) {
      std::vector<Found> waited;
      for (const Met* met : std::span(killed).subspan(first, std::min(room, killed.size() - first))) {
        if (FileDescriptor process = openProcess(met->process)) {
          waited.push_back({met->process.pid, std::move(process), {}});
        }
      }
      awaitEnds(waited, until);
    }
  }

  /// Names what it met, as it was met, as ended, or as not ended while it runs, with the signal that the kernel
  /// refused it, if any; not what the look passed over as it is now, which the look names.
  void tell(std::vector<std::string>& ended, std::vector<std::string>& notEnded, const PassedOver& passedOver) const {
    // By their ids, whichever the look met first, as it meets the newest first.
    for (const auto& entry : index_) {
      const Met& met = met_[entry.second];
      if (passedOver.contains(met.process.pid) && holds(met.process.pid)) continue;
      const FileDescriptor process = openProcess(met.process);
      if (process && !hasEnded(process)) {
        notEnded.push_back(met.name + met.refusal);
      } else {
        ended.push_back(met.name);
      }
    }
  }

 private:
  struct Met {
    ProcessIdentity process;
    /// As "process PID (NAME)", as it was first met.
    std::string name;
    /// Why the kernel refused it the last signal that it refused.
    std::string refusal = {};
  };

  bool isStoppedToKill(const Met& met) const {
    return end_.hasStopped(met.process.pid, met.process.startTime) &&
           !end_.hasKilled(met.process.pid, met.process.startTime);
  }

  /// Whether the signal went.
  static bool send(Met& met, const FileDescriptor& process, int number) {
    const int error = sendSignal(process, number);
    if (error != 0) met.refusal = refusedSignal(error);
    return error == 0;
  }

  EndByDeadline end_;
  std::map<std::pair<pid_t, std::uint64_t>, std::size_t> index_;
  std::vector<Met> met_;
};

/// What one look for the mark goes by, round after round.
struct Look {
  std::string_view entry;
  const std::optional<LeftoversSince>& since;
  const JobFolders& folders;
  /// Until when what cannot be told yet is looked at again.
  Clock::time_point patience;
  /// What was still inside an exec after the patience and its last look, in this look or an earlier one: every round
  /// tells it, but passes it over at once while it cannot be told.
  HeldInExec heldInExec;
  /// Whether the look has a patience to spend, and so keeps what it waited for in vain: one without, as the job
  /// daemon's, keeps only what an earlier look kept, and leaves the rest to the next build's patience.
  bool hasPatience = true;
  /// Whether a round waits for what it cannot tell yet though the end has met something: only once all that it met
  /// has been ended, so that nothing that it can tell waits for what it cannot.
  bool afterTheEnd = false;
  /// The id handed out last when the ids were last looked at, and the one before that; and what could not be told yet.
  pid_t last = 0, lastButOne = 0;
  std::vector<pid_t> notYet = {};
  /// Whether a round that began past the deadline has looked at all that /proc lists, since the last kill. All that it
  /// met is stopped then, and starts nothing more, and what it told unmarked is none of the build's: what else may
  /// carry the mark and run has had its id handed out since, could not be told yet, or is held inside an exec, and the
  /// rounds that follow look at that alone, until one finds nothing more to stop. What is stopped inside a fork still
  /// finishes it, and only a kill calls a fork off: so that round lists /proc again, as does the look after the kill.
  bool listed = false;
};

/// Every other process whose environment holds the look's entry ("NAME=VALUE"), whichever session it is in and whoever
/// its parent is, and that began since the folder could hold anything of a build, where that is known; and what the
/// end has met already, whatever it shows now. Only the environment that a process was started with counts, which
/// every child inherits unless it is started with another. Each is met by the end as it is found: asked, or once the
/// deadline is over, stopped. One that cannot be told yet is looked at again until it can be, or it has ended, or the
/// patience is over, but only while the end has met nothing, or once it has ended all that it met; a round ends once it
/// has found what carries the mark and runs, and once the deadline is over, once it has stopped anything; a round that
/// follows one that has listed /proc past the deadline looks only where that may have changed (Look::listed). What
/// carries the mark and runs, before the deadline, and what somebody has made to end are kept by a descriptor, as many
/// as descriptorsToKeep allows together with the `kept` of earlier rounds.
Marked findMarked(Look& look, Asked& asked, std::size_t kept) {
  Marked marked;
  const bool wasOver = asked.isOver();
  // What the look holds by a descriptor counts against one budget, since it needs the rest for its own work.
  const auto full = [&] { return kept + marked.madeToEnd.size() + marked.found.size() >= descriptorsToKeep(); };
  std::vector<pid_t>& notYet = look.notYet;
  bool someEnded = false;
  // Whose start /proc keeps from us, and that cannot be told by its id either.
  std::unordered_set<pid_t> ofUnknownStart;
  const auto& since = look.since;
  const bool idsCameRound = !since || idsMayHaveComeRoundSince({since->started, since->lastId});
  // Most of what has been made to end is in its exit, and gone a moment later: it is known by a descriptor, so that
  // the outcome tells whether it is still there, whoever has its id by then.
  const auto passOverMadeToEnd = [&](pid_t pid, std::string_view why) {
    // Beyond as many as it may keep by a descriptor, it is named as not ended, whether it has ended by then or not.
    const bool keep = !full();
    FileDescriptor handle = keep ? openProcessId(pid) : FileDescriptor();
    // Asked again once the descriptor is there, and named while it names the process, in case the id has gone to
    // another one meanwhile.
    const bool made = (handle || !keep) && madeToEnd(pid);
    std::string name = processName(pid);
    if (made && (!keep || !isReaped(handle)))
      marked.madeToEnd.push_back({pid, std::move(handle), text::cat(name, why)});
    // One in its exit may have started another just before, as each of a chain that forks the next and ends does: the
    // ids handed out since are looked at, as after one that has ended.
    someEnded = true;
  };
  // Whether the round has stopped anything since it last looked at the ids handed out.
  bool stoppedSince = false;
  const auto meet = [&](Found process, const std::optional<ProcessIdentity>& identity = std::nullopt) {
    if (asked.meet(process, identity)) {
      marked.anew.push_back(process.name);
      stoppedSince = asked.isOver();
    }
    // Ended by now, met or not, it may have started another just before, as each of a chain that forks the next does.
    if (hasEnded(process.handle)) return void(someEnded = true);
    marked.runs = true;
    if (!asked.isOver() && !full()) marked.found.push_back(std::move(process));
  };
  // What the end has met is its own, whatever it shows now, as the asking may have it in its exit.
  const auto meetAgain = [&](pid_t pid) {
    FileDescriptor handle = openProcessId(pid);
    // Asked again once the descriptor is there, in case the id has gone to another process meanwhile.
    const bool runs = handle && asked.holds(pid) && !hasEnded(handle);
    if (runs) meet({pid, std::move(handle), processName(pid)});
    someEnded = someEnded || !runs;
  };
  // What is known of the process as it was first met, if anything.
  const auto lookAt = [&](pid_t pid, const std::optional<ProcessIdentity>& known = std::nullopt) {
    try {
      if (asked.holds(pid)) {
        meetAgain(pid);
        return;
      }
      Told told = tell(pid, look.entry);
      if (told == Told::notYet && known && look.heldInExec.contains({pid, known->startTime})) {
        marked.held.emplace(pid, known->startTime);
        return;
      }
      if (told == Told::notYet && look.folders.othersHold(pid)) return;
      if ((told == Told::marked || told == Told::notYet || told == Told::closed) && madeToEnd(pid)) {
        // The kernel may hold it for long, as one that a build names as not ending: whatever its environment shows,
        // or keeps from us, it is neither waited for nor asked to end again.
        passOverMadeToEnd(pid, madeToEndAs(told));
        return;
      }
      if (told == Told::marked) {
        FileDescriptor handle = openProcessId(pid);
        // Told again once the descriptor is there, in case the id has gone to another process meanwhile: by its start
        // time where that was known, which is soon enough to stop a chain that forks the next and ends.
        const auto now = handle && known ? identify(pid) : std::nullopt;
        told = !handle ? Told::ended : known ? (now == known ? Told::marked : Told::ended) : tell(pid, look.entry);
        if (told == Told::marked) meet({pid, std::move(handle), processName(pid)}, now);
      }
      if (told == Told::closed) {
        // Where its start is closed to us too, it may have begun before the folder could hold anything.
        marked.passedOver.try_emplace(
            pid,
            processName(pid) + (ofUnknownStart.contains(pid) ? ", whose start cannot be read"
                                                             : ", which runs as the build's user but is closed to it"));
      }
      if (told == Told::notYet) notYet.push_back(pid);
      someEnded = someEnded || told == Told::ended;
    } catch (const std::system_error& error) {
      marked.passedOver.try_emplace(
          pid, text::cat(processName(pid), ", which cannot be looked at: ", error.code().message()));
    }
  };

  // A search may last seconds, in which ids come round to processes that start meanwhile: one that started once an
  // id had been looked at is another process.
  std::unordered_map<pid_t, std::uint64_t> lookedAt;
  const auto lookAtNew = [&](pid_t pid) {
    // Process 1 began before any build, and adopts orphans rather than being one.
    if (pid == ::getpid() || pid == 1) return;
    std::optional<ProcessIdentity> process;
    try {
      process = identify(pid);
    } catch (const std::system_error& error) {
      // Whatever else keeps it from being told is named when it is looked at.
      if (since && closedToUs(error.code().value())) {
        // Where ids have not come round since the moment, one below its last began before it, and one above, after.
        if (!idsCameRound && pid <= since->lastId) return;
        if (idsCameRound) ofUnknownStart.insert(pid);
      }
    }
    // What began before the folder could hold anything of a build is none of its leftovers, whatever it carries.
    if (process && since && process->startTime < since->startTime) return;
    // A look that found nobody met nothing: the kernel notes when a process begins a moment before it shows it.
    if (process) {
      const auto [seen, first] = lookedAt.try_emplace(pid, bootTicks());
      // Started in the tick of the look, it may be either.
      if (!first && process->startTime < seen->second) return;
      seen->second = bootTicks();
    }
    lookAt(pid, process);
  };
  // Before the deadline, a round ends with what runs and carries the mark, which is then awaited; after it, with what
  // it has stopped, so that the next round finds what that started before the stop. A round that began before the
  // deadline gives way to one that stops once it has come.
  const auto roundIsOver = [&] {
    return wasOver ? !marked.anew.empty() : marked.runs || !marked.anew.empty() || asked.isOver();
  };

  // Before the deadline, the oldest first, so that a parent is asked before what it started, as fakeroot before its
  // daemon: asked first, on a busy machine, the daemon ended and left its System V objects behind. Once the deadline is
  // over, the newest first, in the listing and in the ids handed out since: of a chain that forks the next and ends,
  // only the newest may still run by the time that it is looked at.
  const auto inTurn = [&](std::vector<pid_t> ids) {
    if (asked.isOver()) std::ranges::reverse(ids);
    return ids;
  };
  // Each id handed out since the look before the last, so that two looks in a row see each: an id is handed out while
  // its parent is inside the fork, a moment before its process shows, and the second look comes after all that the
  // first met. Where the three ids read lie out of order, the ids came round or were set back, and what took one in
  // between may lie anywhere: all that /proc lists is looked at, by both looks, rather than ids that may be millions,
  // and what has ended meanwhile is looked for in the next round, as though one had ended.
  const auto lookAtHandedOut = [&] {
    const pid_t now = lastProcessId();
    const pid_t between = std::exchange(look.last, now);
    const pid_t after = std::exchange(look.lastButOne, between);
    const bool cameRound = between < after || now < between;
    std::vector<pid_t> ids = cameRound ? idsIn("/proc") : std::vector<pid_t>();
    for (pid_t pid = after + 1; !cameRound && pid <= now; ++pid) ids.push_back(pid);
    for (const pid_t pid : inTurn(std::move(ids))) lookAtNew(pid);
    someEnded = someEnded || cameRound;
  };
  // /proc is listed twice, unless the first listing ends the round: an id handed out before the look may show only once
  // the listing has passed it, and its parent, met inside its fork, is met running, or has ended by its look, which it
  // does only once its child shows. What a process that the round has just stopped started before its stop runs on, as
  // the next of a chain that forks the next and ends: the ids handed out since are looked at at once, before the rest.
  const auto listAll = [&] {
    for (int listing = 0; listing < 2 && (listing == 0 || !roundIsOver()); ++listing) {
      for (const pid_t pid : inTurn(idsIn("/proc"))) {
        lookAtNew(pid);
        while (std::exchange(stoppedSince, false)) lookAtHandedOut();
      }
    }
  };
  const bool listsWhole = !wasOver || !look.listed;
  if (listsWhole) {
    // Read before the listing, so that it covers whatever the listing may lack, which finds again what could not be
    // told yet.
    look.lastButOne = look.last = lastProcessId();
    notYet.clear();
    listAll();
    look.listed = wasOver;
  } else {
    // What else may carry the mark and run (Look::listed): what is held inside an exec, what could not be told yet,
    // and, as after one that has ended, each id handed out since the last look.
    for (const auto& [pid, startTime] : look.heldInExec) lookAtNew(pid);
    someEnded = true;
  }
  // What has started since /proc was listed is not in the list, and whoever started it may have ended before it was
  // looked at. One looked at while it ran has started nothing marked, unless it is marked itself. So while one has
  // ended, or is not told yet where the round waits for that, the ids handed out since are looked at, after what could
  // not be told yet; once more past the patience, and for what cannot be told yet until a last moment is over. What
  // ended by the last look may have started one that no look saw, as a fast chain that forks the next and ends does:
  // what of it runs shows in /proc, listed again by each round that may be the last.
  const auto waitsForNotYet = [&] { return !notYet.empty() && (look.afterTheEnd || !asked.hasMet()); };
  const auto lastLook = std::max(look.patience, Clock::now()) + kLastLook;
  bool over = false;
  do {
    while ((someEnded || waitsForNotYet()) && !roundIsOver() && !over) {
      const bool patient = Clock::now() < look.patience;
      if (!std::exchange(someEnded, false) && lastProcessId() == look.last) std::this_thread::sleep_for(kLookAgain);
      over = Clock::now() >= lastLook;
      for (const pid_t pid : std::exchange(notYet, {})) lookAt(pid);
      lookAtHandedOut();
      if (!patient && !waitsForNotYet()) break;
    }
  } while ((listsWhole || look.afterTheEnd) && std::exchange(someEnded, false) && !roundIsOver() &&
           (listAll(), waitsForNotYet()) && !over);
  if (!over || !waitsForNotYet()) return marked;
  // Named, what stays held is told again as such, and the rest by the next listing.
  for (const pid_t pid : std::exchange(notYet, {})) {
    marked.passedOver.try_emplace(pid, processName(pid) + ", whose environment cannot be read yet");
    if (!look.hasPatience) continue;
    try {
      if (const auto process = identify(pid)) {
        look.heldInExec.emplace(pid, process->startTime);
        marked.held.emplace(pid, process->startTime);
      }
    } catch (const std::system_error&) {
    }
  }
  return marked;
}

/// Ends what carries the entry, and what it starts meanwhile. Throws std::runtime_error, which names what the kernel
/// holds, what refuses a signal, and what kept starting more of itself for as long as the stops last.
Leftovers endMarked(std::string_view entry, const std::optional<LeftoversSince>& since, const JobFolders& folders,
                    std::chrono::seconds wait, const HeldInExec& held) {
  Look look{entry, since, folders, Clock::now() + wait, held, wait > 0s};
  PassedOver passedOver;
  std::vector<Found> ending;
  Asked asked;
  // Of the last round, which like every round has told again what is held.
  HeldInExec stillHeld;
  const auto round = [&] {
    Marked marked = findMarked(look, asked, ending.size());
    passedOver.merge(marked.passedOver);
    // Every round meets again what somebody has made to end: it is held once, by a descriptor where a round had one to
    // spare, and anew where its id has gone to another process that has been made to end since.
    for (Found& process : marked.madeToEnd) {
      const auto held = std::ranges::find(ending, process.pid, &Found::pid);
      if (held == ending.end()) {
        ending.push_back(std::move(process));
      } else if (held->handle ? hasEnded(held->handle) : static_cast<bool>(process.handle)) {
        *held = std::move(process);
      }
    }
    stillHeld = std::move(marked.held);
    return marked;
  };
  const auto outcome = [&](std::vector<std::string> notEnded = {}) {
    // What somebody has made to end and has ended by now was left by nobody: it is neither named nor keeps the folder
    // unsettled. One that the kernel holds is named all the same, a moment later.
    awaitEnds(ending, Clock::now() + kGoneWithin);
    for (Found& process : ending) passedOver.try_emplace(process.pid, std::move(process.name));
    // What /proc hides cannot be told, only named, and trying each id that it may hide can take seconds, so it is
    // tried only once what was found has been ended.
    if (procHidesProcesses()) {
      for (const pid_t pid : hiddenProcesses(since, lastProcessId())) {
        passedOver.try_emplace(pid, text::cat("process ", pid, ", which /proc hides from the build's user"));
      }
    }
    Leftovers told;
    told.heldInExec = std::move(stillHeld);
    asked.tell(told.ended, notEnded, passedOver);
    if (!notEnded.empty()) throw std::runtime_error(heldByLeftovers(folders.ours, notEnded));
    for (auto& [pid, why] : passedOver) told.passedOver.push_back(std::move(why));
    return told;
  };
  // Before the deadline, each round asks what it finds, and what started since the end's moment has until the
  // deadline. Once the look has met anything, it looks on until then, since what an asked one starts to clean up may
  // come later. After it, each round stops what it finds, until one finds nothing that is not stopped yet: then all
  // that was stopped is killed, and a look after that tells what is left. Only then is what cannot be told yet waited
  // for, as long as the patience lasts; what comes out of its exec carrying the mark is ended as the rest was.
  for (;;) {
    const bool stopping = asked.isOver();
    const bool sinceTheListing = stopping && look.listed;
    Marked marked = round();
    if (asked.hasRefused()) {
      if (asked.hasStoppedToKill()) asked.killStopped(ending.size());
      return outcome();
    }
    if (!stopping) {
      if (!asked.hasMet()) return outcome();
      if (marked.found.empty()) {
        std::this_thread::sleep_for(kLookAgain);
      } else {
        awaitEnds(marked.found, asked.deadline());
      }
      continue;
    }
    // What keeps coming, as from a process without the mark that starts one after the other, is stopped for as long
    // as the kill may take after the deadline, and no longer.
    const auto stopsUntil = asked.deadline() + kKilledWithin;
    if (!marked.anew.empty() && Clock::now() < stopsUntil) continue;
    // Nothing is killed, nor said to be left, on a round that looked only where the listing may have changed.
    if (sinceTheListing && marked.anew.empty()) {
      look.listed = false;
      continue;
    }
    if (asked.hasStoppedToKill()) {
      asked.killStopped(ending.size());
      look.listed = false;
      Marked left = round();
      // What that stopped ran after all that was stopped before: ended again while the stops last, and past that,
      // killed and named as what keeps starting more of itself.
      if (!left.anew.empty() && Clock::now() >= stopsUntil) {
        asked.killStopped(ending.size());
        return outcome(std::move(left.anew));
      }
      if (!left.anew.empty()) continue;
    }
    if (look.notYet.empty()) return outcome();
    look.afterTheEnd = true;
    if (round().anew.empty()) return outcome();
    look.afterTheEnd = false;
  }
}

}  // namespace

LeftoversSince LeftoversSince::now() {
  return {bootId(), bootTicks(), lastProcessId(), startedSinceBoot(), processIdNamespace()};
}

std::string LeftoversSince::line() const {
  return text::cat(boot, ' ', startTime, ' ', lastId, ' ', started, ' ', processIds);
}

std::optional<LeftoversSince> LeftoversSince::parse(std::string_view line) {
  const auto words = text::words(line);
  if (words.size() != 5) return std::nullopt;
  const auto startTime = text::toNumber<std::uint64_t>(words[1]);
  const auto lastId = text::toNumber<pid_t>(words[2]);
  const auto started = text::toNumber<std::uint64_t>(words[3]);
  if (!startTime || !lastId || !started) return std::nullopt;
  return LeftoversSince{words[0], *startTime, *lastId, *started, words[4]};
}

bool LeftoversSince::isOfHere() const {
  // Start times and ids come round again after a reboot, and a moment that has not come yet was never taken: it would
  // pass over every process.
  return boot == bootId() && processIds == processIdNamespace() && startTime <= bootTicks() &&
         started <= startedSinceBoot();
}

bool LeftoversSince::isOfAnotherNamespace() const { return boot == bootId() && processIds != processIdNamespace(); }

BuildMark::BuildMark(int jobID, std::filesystem::path folder, const FileDescriptor& opened)
    : jobID_(jobID), folder_(std::move(folder)) {
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) throwSystemError("cannot look at " + folder_.native());
  value_ = text::cat(folder_.native(), ' ', status.st_dev, ':', status.st_ino);
}

std::map<std::string, std::string> BuildMark::stepEnvironment() const {
  return {{kMark, value_}, {"TMPDIR", temporaryFolder().native()}};
}

std::filesystem::path BuildMark::temporaryFolder() const { return folder_ / "tmp"; }

Leftovers BuildMark::endLeftovers(const std::optional<LeftoversSince>& since, std::chrono::seconds patience,
                                  const HeldInExec& held) const {
  // Its ids name other processes here, or none: nothing is signalled by them, and the folder stays to be looked through
  // from where /proc shows ours.
  if (!procShowsOwnIds()) return {{}, {text::cat("every process, since ", kProcOfAnotherNamespace)}, held};
  if (procShowsOnlyProcesses())
    return {{}, {"every process, since /proc shows nothing but processes (subset=pid)"}, held};
  std::error_code unknown;
  // As /proc shows the folders that processes work in: without links, and from the root.
  const JobFolders folders{std::filesystem::weakly_canonical(folder_.parent_path(), unknown), jobID_};
  Leftovers leftovers = endMarked(text::cat(kMark, '=', value_), since && since->isOfHere() ? since : std::nullopt,
                                  folders, patience, held);
  leftovers.momentToRenew = since && since->isOfAnotherNamespace() && leftovers.passedOver.empty();
  if (since && since->isOfAnotherNamespace()) {
    leftovers.passedOver.push_back(text::cat("what a build left in the namespace of process ids ", since->processIds,
                                             ", which /proc may not show here"));
  }
  // What the look ended is told though the folder cannot be removed, as where a mount stands in it: it is named, and
  // the next look tries again.
  std::error_code stays;
  std::filesystem::remove_all(temporaryFolder(), stays);
  if (stays)
    leftovers.passedOver.push_back(text::cat("cannot remove ", temporaryFolder().native(), ": ", stays.message()));
  return leftovers;
}

std::string heldByLeftovers(int jobID, const std::vector<std::string>& notEnded) {
  return text::cat("The folder of job ", jobID,
                   " is held by what its build left running, which does not end: ", text::join(notEnded, ", "));
}
