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
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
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
/// How long, once the patience is spent, a process inside an exec is still looked at again.
constexpr auto kLastLook = 1s;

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

struct Marked {
  std::vector<Found> found;
  PassedOver passedOver;
  /// What somebody has made to end, named with why: passed over too, but named only if it is still there once the look
  /// tells its outcome.
  std::vector<Found> madeToEnd;
};

/// The options of the /proc that we see, as the kernel shows them: those of the last mount there, which lies on top.
std::vector<std::string> procOptions() {
  std::vector<std::string> options;
  // "ID PARENT DEVICE ROOT MOUNT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS"
  for (const std::string& line : text::split(readFile("/proc/self/mountinfo"), '\n')) {
    const auto fields = text::words(line);
    const std::size_t tags = line.find(" - ");
    if (fields.size() < 5 || fields[4] != "/proc" || tags == std::string::npos) continue;
    options = text::split(text::words(std::string_view(line).substr(tags + 3)).back(), ',');
  }
  return options;
}

/// Whether /proc lists only the processes that may be looked at, as hidepid=2 (invisible) has it, or only those that
/// may be traced, as hidepid=4 (ptraceable) has it: one of our user that the kernel keeps from us, as a setgid program,
/// is then not even there. A kernel before 5.8 shows the value as a number, a later one by its name. Root is shown all.
bool procHidesProcesses() {
  if (::geteuid() == 0) return false;
  return std::ranges::any_of(procOptions(), [](std::string_view option) {
    constexpr std::array kHiding = {"hidepid=2", "hidepid=invisible", "hidepid=4", "hidepid=ptraceable"};
    return std::ranges::find(kHiding, option) != kHiding.end();
  });
}

/// Whether /proc shows nothing but processes (subset=pid): without the files that tell the boot, the ids handed out
/// and how many processes have started, no look can tell what a build left.
bool procShowsOnlyProcesses() {
  const auto options = procOptions();
  return std::ranges::find(options, "subset=pid") != options.end();
}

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

/// Moves to `refused` each process to which the kernel refuses the signal, named with why: no wait can end it.
void signal(std::vector<Found>& processes, int number, std::vector<Found>& refused) {
  std::vector<Found> signalled;
  for (Found& process : processes) {
    const int error = sendSignal(process.handle, number);
    if (error != 0) process.name += refusedSignal(error);
    (error == 0 ? signalled : refused).push_back(std::move(process));
  }
  processes = std::move(signalled);
}

/// What a round does with what carries the mark beyond the batch that it holds by descriptors.
enum class Beyond {
  /// Asks it to end as the look meets it, so that it has the batch's deadline, if it started before the end's moment.
  asked,
  /// Makes it end as the look meets it, as every round does once the deadline is over.
  made,
};

/// The end of what the look finds carrying the mark, by one deadline: what started before the end's moment is asked
/// once, each process as it is first met, whichever batch or round it is in; what started later, as what an asked one
/// starts to clean up, is not asked; and once the deadline is over, all that a round meets is made to end at once.
class Asked {
 public:
  explicit Asked(std::string_view entry) : entry_(entry) {}

  /// Asks each process to end that started before the moment and has not been asked yet, and makes end at once each
  /// where the deadline is over, or where no grace is given. Moves to `refused` each to which the kernel refuses the
  /// signal: it is not waited for, and is asked again where a later round finds it.
  void ask(std::vector<Found>& processes, std::vector<Found>& refused, bool grace = true) {
    grace = grace && !end_.isOver();
    std::vector<Found> first, within, over;
    for (Found& process : processes) {
      // Known before it is signalled, as it may end at once, be reaped and have its id taken; what is made to end at
      // once is named as ended too, once it has.
      const auto identity = holds(process.pid) ? std::nullopt : identify(process.pid);
      const bool known = identity && !isReaped(process.handle);
      const bool ask = grace && known && end_.ask(identity->pid, identity->startTime);
      if (known && (ask || !grace)) {
        gone(process.pid);
        asked_.emplace(process.pid, Named{*identity, process.name});
      }
      (!grace ? over : ask ? first : within).push_back(std::move(process));
    }
    for (const int number : {SIGTERM, SIGCONT}) signal(first, number, refused);
    // The deadline runs from the first asking.
    if (!first.empty()) end_.deadline();
    kill(over, refused);
    processes = std::move(within);
    for (auto* asked : {&first, &over}) std::ranges::move(*asked, std::back_inserter(processes));
  }

  /// Makes the processes end, and with each its whole process group at once where every process that /proc shows in it
  /// carries the mark, or has ended: what keeps starting another and ending, faster than a look, stays in its group.
  void kill(std::vector<Found>& processes, std::vector<Found>& refused) const {
    std::set<pid_t> groups;
    for (const Found& process : processes) {
      const auto fields = statFields(process.pid);
      const auto group = fields ? statField(*fields, kGroupField) : std::nullopt;
      if (group && *group > 1 && static_cast<pid_t>(*group) != ::getpgrp()) groups.insert(static_cast<pid_t>(*group));
    }
    signal(processes, SIGKILL, refused);
    if (groups.empty()) return;
    std::map<pid_t, std::vector<pid_t>> members;
    for (const pid_t pid : idsIn("/proc")) {
      const auto fields = statFields(pid);
      const auto group = fields ? statField(*fields, kGroupField) : std::nullopt;
      if (group && groups.contains(static_cast<pid_t>(*group))) members[static_cast<pid_t>(*group)].push_back(pid);
    }
    for (const auto& [group, pids] : members) {
      const bool allMarked = std::ranges::all_of(pids, [&](pid_t pid) {
        if (pid == ::getpid()) return false;
        try {
          const Told told = ::tell(pid, entry_);
          return told == Told::marked || told == Told::ended;
        } catch (const std::system_error&) {
          return false;
        }
      });
      if (allMarked) ::kill(-group, SIGKILL);
    }
  }

  /// Whether the process that has the id is one that was asked, rather than one that has had the id since.
  bool holds(pid_t pid) const { return namedBy(pid) != nullptr; }

  /// The one deadline of all that the look asks.
  Clock::time_point deadline() const { return end_.deadline(); }
  bool isOver() const { return end_.isOver(); }

  /// That another process has the id of one that was asked, which has ended since: it is named so.
  void gone(pid_t pid) {
    if (auto earlier = asked_.extract(pid)) gone_.push_back(std::move(earlier.mapped().name));
  }

  /// That the look names the process that has or had the id otherwise than as asked, as ended or not.
  void named(pid_t pid) { asked_.erase(pid); }

  /// Makes end what was asked and still runs, as the last round does with what it finds.
  void makeEnd() const {
    for (const auto& [pid, asked] : asked_) {
      if (const FileDescriptor process = openProcess(asked.process)) (void)sendSignal(process, SIGKILL);
    }
  }

  /// Names what was asked and is named no otherwise: as ended, once it has, or as not ended while it runs, as it may
  /// where the look ends before a round finds it again.
  void tell(std::vector<std::string>& ended, std::vector<std::string>& notEnded) {
    std::ranges::move(gone_, std::back_inserter(ended));
    for (auto& [pid, asked] : asked_) {
      const FileDescriptor process = openProcess(asked.process);
      (process && !hasEnded(process) ? notEnded : ended).push_back(std::move(asked.name));
    }
    asked_.clear();
  }

 private:
  struct Named {
    ProcessIdentity process;
    std::string name;
  };

  const Named* namedBy(pid_t pid) const {
    const auto asked = asked_.find(pid);
    return asked != asked_.end() && identify(pid) == asked->second.process ? &asked->second : nullptr;
  }

  std::string entry_;
  EndByDeadline end_;
  std::map<pid_t, Named> asked_;
  /// What was asked and has ended, and whose id another process that was asked has had since.
  std::vector<std::string> gone_;
};

/// Every other process whose environment holds `entry` ("NAME=VALUE"), whichever session it is in and whoever its
/// parent is, and that began since the folder could hold anything of a build, where that is known. Only the
/// environment that a process was started with counts, which every child inherits unless it is started with another.
/// One that cannot be told yet is looked at again until it can be, or it has ended, or the deadline has come; but once
/// a look has found what carries the mark, it is handed on to be ended first; the rest are found by the next look.
/// What carries the mark and what somebody has made to end are kept by a descriptor, as many as descriptorsToKeep
/// allows together with the `kept` of earlier looks, and at least one that carries the mark. What was `asked` is found
/// as what carries the mark, whatever it shows now; what carries the mark beyond that and has not been asked yet is
/// dealt with as `beyond` says.
Marked findMarked(std::string_view entry, const std::optional<LeftoversSince>& since, const JobFolders& folders,
                  Clock::time_point deadline, std::size_t kept, Asked& asked, Beyond beyond) {
  Marked marked;
  // What the look holds by a descriptor counts against one budget, since it needs the rest for its own work.
  const auto full = [&] { return kept + marked.madeToEnd.size() + marked.found.size() >= descriptorsToKeep(); };
  std::vector<pid_t> notYet;
  bool someEnded = false;
  // Whose start /proc keeps from us, and that cannot be told by its id either.
  std::unordered_set<pid_t> ofUnknownStart;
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
  // What is to be ended is held by a descriptor until it has ended: beyond as many as the look may keep, it is left to
  // the next round, which begins once these have ended.
  const auto batchIsFull = [&] { return !marked.found.empty() && full(); };
  // Beyond the batch, what carries the mark is asked to end as the look meets it, by a descriptor that does not keep
  // it, so that it has the batch's deadline.
  const auto askNow = [&](pid_t pid) {
    std::vector<Found> one, refused;
    one.push_back({pid, openProcessId(pid), {}});
    // Told again once the descriptor is there, in case the id has gone to another process meanwhile.
    if (!one.front().handle || tell(pid, entry) != Told::marked) return;
    one.front().name = processName(pid);
    // One that refuses the signal is named with the refusal by the round that finds it again.
    asked.ask(one, refused, beyond == Beyond::asked);
  };
  // What the look has asked is its own to end, whatever it shows now, as the asking may have it in its exit. Tells
  // whether it is in the batch, or the batch is full: not once it has ended, which the outcome names.
  const auto takeAsked = [&](pid_t pid) {
    if (std::ranges::any_of(marked.found, [&](const Found& process) { return process.pid == pid; })) return true;
    if (batchIsFull()) return true;
    FileDescriptor handle = openProcessId(pid);
    if (handle && asked.holds(pid) && !hasEnded(handle)) {
      marked.found.push_back({pid, std::move(handle), processName(pid)});
      return true;
    }
    someEnded = true;
    return false;
  };
  const auto lookAt = [&](pid_t pid) {
    try {
      if (asked.holds(pid)) {
        takeAsked(pid);
        return;
      }
      Told told = tell(pid, entry);
      if (told == Told::notYet && folders.othersHold(pid)) return;
      if ((told == Told::marked || told == Told::notYet || told == Told::closed) && madeToEnd(pid)) {
        // It runs nothing of its own again, and the kernel may hold it for long, as it holds one that a build names as
        // not ending, once it has made it end: whatever its environment shows, or keeps from us, it is neither waited
        // for nor asked to end again, and is named only if it is still there as the look tells.
        passOverMadeToEnd(pid, madeToEndAs(told));
        return;
      }
      if (told == Told::marked) {
        // Whatever was asked that had its id has ended.
        asked.gone(pid);
        if (batchIsFull()) {
          askNow(pid);
          return;
        }
        FileDescriptor handle = openProcessId(pid);
        // Told again once the descriptor is there, in case the id has gone to another process meanwhile.
        told = handle ? tell(pid, entry) : Told::ended;
        if (told == Told::marked) marked.found.push_back({pid, std::move(handle), processName(pid)});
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
    const auto [look, first] = lookedAt.try_emplace(pid, bootTicks());
    if (!first) {
      // Started in the tick of the look, it may be either.
      if (process && process->startTime < look->second) return;
      look->second = bootTicks();
    }
    lookAt(pid);
  };

  // Read before the listing, so that it covers whatever the listing may lack.
  pid_t last = lastProcessId();
  for (const pid_t pid : idsIn("/proc")) lookAtNew(pid);
  // What has started since /proc was listed is not in the list, and whoever started it may have ended before it was
  // looked at. One that was looked at while it ran has started nothing marked, unless it is marked itself. So while
  // one has ended, or is not told yet, each id handed out since the last look is looked at, until something marked is
  // found: that is ended first, and the next look begins anew.
  while ((someEnded || !notYet.empty()) && marked.found.empty()) {
    // Once the deadline has come, the ids handed out since the last look are still looked at, once: the look may have
    // lasted past it, while one that it had listed started another and ended.
    const bool over = Clock::now() >= deadline;
    const auto again = std::exchange(notYet, {});
    const pid_t now = lastProcessId();
    if (now == last && !someEnded) std::this_thread::sleep_for(kLookAgain);
    someEnded = false;
    if (now >= last) {
      for (pid_t pid = last + 1; pid <= now; ++pid) lookAtNew(pid);
    } else {
      // They have come round to the lowest after as many as there may be, millions perhaps: of those, what is there
      // now is listed, and what has ended meanwhile is looked for in the next round.
      for (const pid_t pid : idsIn("/proc")) {
        if (pid > last || pid <= now) lookAtNew(pid);
      }
      someEnded = true;
    }
    for (const pid_t pid : again) lookAt(pid);
    last = now;
    if (over) {
      // What was caught in an exec is given a moment to come out of it, as long as an exec may take on a busy machine:
      // after the patience, any process of the user that is inside an exec just then is among the ids looked at.
      for (const auto lastLook = Clock::now() + kLastLook; !notYet.empty() && Clock::now() < lastLook;) {
        std::this_thread::sleep_for(kLookAgain);
        for (const pid_t pid : std::exchange(notYet, {})) lookAt(pid);
      }
      for (const pid_t pid : notYet) {
        marked.passedOver.try_emplace(pid, processName(pid) + ", whose environment cannot be read yet");
      }
      break;
    }
  }
  // What /proc hides cannot be told, only named, and trying each id that it may hide can take seconds, so it is tried
  // only in the round that finds nothing marked, once what was found has been ended.
  if (marked.found.empty() && procHidesProcesses()) {
    for (const pid_t pid : hiddenProcesses(since, last)) {
      marked.passedOver.try_emplace(pid, text::cat("process ", pid, ", which /proc hides from the build's user"));
    }
  }
  return marked;
}

/// Asks the processes to end as Asked does, if the deadline is not over, and makes them once it is. Leaves of them
/// those that have not ended a while after that, and those to which the kernel refuses a signal, which are not waited
/// for.
void end(std::vector<Found>& processes, Asked& asked) {
  std::vector<Found> refused;
  endAskingFirst({[&](std::span<const int> signals) {
                    if (signals.front() == SIGKILL) {
                      asked.kill(processes, refused);
                    } else {
                      asked.ask(processes, refused);
                    }
                  },
                  [&](Clock::time_point until) {
                    awaitEnds(processes, until);
                    return processes.empty();
                  },
                  [&] { return asked.deadline(); }},
                 !asked.isOver());
  std::ranges::move(refused, std::back_inserter(processes));
}

struct Ended {
  /// Named as "process PID (NAME)": what the kernel holds, and what kept starting more of itself after the patience.
  std::vector<std::string> notEnded;
  /// Named so too, what carried the mark and has ended, as it was found.
  std::vector<std::string> ended;
  std::vector<std::string> passedOver;
};

/// Ends what carries the entry, and what it starts meanwhile.
Ended endMarked(std::string_view entry, const std::optional<LeftoversSince>& since, const JobFolders& folders,
                std::chrono::seconds wait) {
  // What cannot be told yet is waited for until then.
  const auto patience = Clock::now() + wait;
  PassedOver passedOver;
  std::vector<Found> ending;
  // Round by round: what a later round finds has started since.
  std::vector<std::string> ended;
  Asked asked(entry);
  const auto passOver = [&](Marked& marked) {
    passedOver.merge(marked.passedOver);
    std::ranges::move(marked.madeToEnd, std::back_inserter(ending));
  };
  const auto outcomeOf = [&](Marked& marked) {
    passOver(marked);
    // What somebody has made to end and has ended by now was left by nobody: it is neither named nor keeps the folder
    // unsettled. One that the kernel holds is named all the same, a moment later.
    awaitEnds(ending, Clock::now() + kGoneWithin);
    for (Found& process : ending) passedOver.try_emplace(process.pid, std::move(process.name));
    Ended outcome;
    for (const Found& process : marked.found) {
      outcome.notEnded.push_back(process.name);
      asked.named(process.pid);
    }
    outcome.ended = std::move(ended);
    for (auto& [pid, why] : passedOver) {
      if (asked.holds(pid)) asked.named(pid);
      outcome.passedOver.push_back(std::move(why));
    }
    asked.tell(outcome.ended, outcome.notEnded);
    return outcome;
  };
  const auto endFound = [&](Marked& marked) {
    PassedOver names;
    for (const Found& process : marked.found) names.try_emplace(process.pid, process.name);
    end(marked.found, asked);
    for (const Found& process : marked.found) names.erase(process.pid);
    for (auto& [pid, name] : names) {
      ended.push_back(std::move(name));
      asked.named(pid);
    }
  };
  // What the processes start before they end is found by the next round, until one finds nothing. Once the deadline is
  // over, a round kills what it finds at once; and kKilledWithin later, all that was asked is killed, and what the last
  // look finds after that keeps starting more of itself.
  for (;;) {
    Marked marked = findMarked(entry, since, folders, patience, ending.size(), asked,
                               asked.isOver() ? Beyond::made : Beyond::asked);
    if (marked.found.empty()) return outcomeOf(marked);
    endFound(marked);
    if (!marked.found.empty()) return outcomeOf(marked);
    passOver(marked);
    if (Clock::now() >= asked.deadline() + kKilledWithin) {
      // What was asked is made to end before the last look, which so finds all that it started, as a trap its
      // clean-up: made to end only after that look, what one started meanwhile would have run on unseen.
      asked.makeEnd();
      Marked left = findMarked(entry, since, folders, patience, ending.size(), asked, Beyond::made);
      std::vector<Found> refused;
      asked.kill(left.found, refused);
      std::ranges::move(refused, std::back_inserter(left.found));
      return outcomeOf(left);
    }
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

Leftovers BuildMark::endLeftovers(const std::optional<LeftoversSince>& since, std::chrono::seconds patience) const {
  // Its ids name other processes here, or none: nothing is signalled by them, and the folder stays to be looked through
  // from where /proc shows ours.
  if (!procShowsOwnIds()) {
    return {{}, {text::cat("every process, since ", kProcOfAnotherNamespace)}};
  }
  if (procShowsOnlyProcesses()) return {{}, {"every process, since /proc shows nothing but processes (subset=pid)"}};
  std::error_code unknown;
  // As /proc shows the folders that processes work in: without links, and from the root.
  const JobFolders folders{std::filesystem::weakly_canonical(folder_.parent_path(), unknown), jobID_};
  auto [notEnded, ended, passedOver] =
      endMarked(text::cat(kMark, '=', value_), since && since->isOfHere() ? since : std::nullopt, folders, patience);
  if (!notEnded.empty()) throw std::runtime_error(heldByLeftovers(jobID_, notEnded));
  const bool momentToRenew = since && since->isOfAnotherNamespace() && passedOver.empty();
  if (since && since->isOfAnotherNamespace()) {
    passedOver.push_back(text::cat("what a build left in the namespace of process ids ", since->processIds,
                                   ", which /proc may not show here"));
  }
  std::filesystem::remove_all(temporaryFolder());
  return {std::move(ended), std::move(passedOver), momentToRenew};
}

std::string heldByLeftovers(int jobID, const std::vector<std::string>& notEnded) {
  return text::cat("The folder of job ", jobID,
                   " is held by what its build left running, which does not end: ", text::join(notEnded, ", "));
}
