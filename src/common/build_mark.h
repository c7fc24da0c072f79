// What marks the processes of a build, for where the kernel gives the build no process-id namespace of its own.
//
// A build's processes are the tree that it started, and build-job ends that tree as each step returns. Where the steps
// run in a namespace of their own, a build-job that is killed takes them with it. Where the kernel refuses one, what a
// killed build-job left runs on under another parent, and the tree that told it is gone. For that case alone each step
// carries the mark in its environment, which all that it starts inherits, and whoever next holds the lock on the
// job's folder (the next build of the job, or the job daemon) ends what carries it. The mark also gives each build's
// steps their TMPDIR, a folder inside the job's, which goes with the build.
//
// Another installation at the same path, in a chroot or a container, has folders of the same names, and its processes
// are in our /proc all the same; so the mark names the folder by its device and inode as well as its path. The folder
// stays from build to build of its job, since the lock is on it: what an earlier build left carries the next one's
// mark.
//
// The mark is read from the environment that a process shows, which a process may write over, as setproctitle does:
// then it escapes the net, which only the namespace closes. So the look errs that way alone, never towards what is not
// the build's. What began before the folder could hold anything of a build (LeftoversSince) is none of its leftovers,
// and is passed over at once. What the look cannot tell within its patience, as a process held inside an exec by a
// file system that does not answer, or one that cannot be looked at, is passed over and named for the log; and so at
// once is one that somebody has made to end, which only the kernel holds, as a build names what does not end, however
// its environment reads, unless it has ended by the time the look tells its outcome, as one caught in its exit has a
// moment later. One that cannot be told yet and works in the folder of another job is that job's, whose look ends it:
// it is passed over without a word.
// What runs as another user, by the kernel's own rule for whom a signal of ours may reach (neither its real nor its
// saved uid is ours), is never the build's, whatever it carries, since the mark names a path and an inode, which
// anybody may copy; it is not even read. One of the build's own user that the build cannot read, as a setgid program or
// a setuid one that keeps our user as its real one, or that /proc hides from it, cannot be told apart from the user's
// own, and is named. A process is signalled only through a pidfd, or where the kernel refuses those, by its id while
// its folder of /proc shows it, so that no id that has gone to another process is; a signal that the kernel refuses is
// named as refused; and a process has ended only once its last thread has.
//
// The look ends what carries the mark as a step's namespace ends, by one deadline (EndByDeadline), and a look that has
// found anything looks on until then: past it, each round stops what it finds, until a round finds nothing that is not
// stopped, and then all of it is killed at once. Nothing-left is said only from a look after that kill. Only what the
// look found is signalled, never a process group, which may hold what the look never saw. One that has not ended 4 s
// after SIGKILL, which only the kernel can cause, holds the folder: it is named, and whoever found it gives up rather
// than wait for it. What carries the mark is ended by that one deadline whatever else the look waits for: what cannot
// be told yet is waited for after the kill. A process of the user that is still inside an exec once the patience is
// over is named once, and kept in the job's folder by its id and start time, so that no later look waits for it again;
// every look tells it all the same, so that one that comes out of its exec carrying the mark is ended. A look without
// patience, as the job daemon's, keeps none but what an earlier look kept: it has not waited for the rest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"

/// From when a job's folder may hold what a build left: the moment at which the first step without a namespace was
/// about to start, after the last look that found nothing left. It is recorded then, with the folder, in the clock of
/// the start times of /proc/PID/stat, in the boot that it was taken in, and with the process id handed out last by
/// then, since ids are handed out upwards, and how many processes had been started by then, by which it is told whether
/// they may have come round past that id. Those ids are of one namespace of processes, which is kept too, as
/// /proc/self/ns/pid names it: a later look in another one, as in a container that shares the folder, has other ids.
struct LeftoversSince {
  std::string boot;
  std::uint64_t startTime = 0;
  pid_t lastId = 0;
  std::uint64_t started = 0;
  std::string processIds;

  /// Throws std::system_error.
  static LeftoversSince now();
  /// As it is kept, one line.
  std::string line() const;
  /// Nothing for what line() did not write, as a line of a release that kept no namespace.
  static std::optional<LeftoversSince> parse(std::string_view line);
  /// Whether it was taken in this boot, in the namespace of processes in which we look, and has come.
  bool isOfHere() const;
  /// Whether it was taken in this boot, in another namespace of processes, as in a container that shares the folder:
  /// what the build left there may lie beyond what /proc shows here.
  bool isOfAnotherNamespace() const;
};

/// How long a look waits for a process that cannot be told yet, as one inside an exec, before it names it and goes on;
/// and how long, once that is spent, one inside an exec is still looked at again.
inline constexpr std::chrono::seconds kLeftoverPatience{5}, kLastLook{1};

/// Processes that a look found still inside an exec once its patience was over, by id and start time in this boot.
using HeldInExec = std::set<std::pair<pid_t, std::uint64_t>>;

/// What a look for what an earlier build left did, each named as "process PID (NAME)": what carried the mark and
/// was ended, and what was passed over, with why.
struct Leftovers {
  std::vector<std::string> ended;
  std::vector<std::string> passedOver;
  /// What is still inside an exec, named once, by the look that first waited for it: later looks tell it without a
  /// wait, and pass it over without a word while it is there.
  HeldInExec heldInExec;
  /// Whether the moment from which the folder may hold leftovers was of another namespace of process ids, and the look
  /// here found nothing else: it is passed over once, and the moment is taken anew here.
  bool momentToRenew = false;
};

class BuildMark {
 public:
  /// What a step adds to its environment: the mark, and its temporary folder as TMPDIR.
  std::map<std::string, std::string> stepEnvironment() const;
  /// Inside the job's folder. The steps' own to make.
  std::filesystem::path temporaryFolder() const;
  /// Ends whatever carries the mark, and removes the temporary folder, or names it among what it passed over. Only what
  /// began once the folder may have held anything counts, where that is known: from `since`, of this boot and this
  /// namespace of processes. What cannot be told yet is waited for as long as the patience lasts. Returns, for the log,
  /// what it ended and what it passed over, each as "process PID (NAME)", the latter with ", " and why. Where /proc
  /// shows the processes of another namespace than ours, it ends nothing and passes over every process; where `since`
  /// was taken in another namespace, it passes over what that holds. What an earlier look found `held` inside an exec
  /// is not waited for while it is. Throws std::runtime_error, which names what does not end, and std::system_error.
  Leftovers endLeftovers(const std::optional<LeftoversSince>& since = std::nullopt,
                         std::chrono::seconds patience = kLeftoverPatience, const HeldInExec& held = {}) const;

 private:
  friend class BuildLock;
  /// Only whoever holds the lock on the folder, which is open as `opened`, may end what the mark names.
  BuildMark(int jobID, std::filesystem::path folder, const FileDescriptor& opened);

  int jobID_;
  std::filesystem::path folder_;
  std::string value_;
};

/// Why the job's folder stays held: what its build left running does not end, each named as "process PID (NAME)".
std::string heldByLeftovers(int jobID, const std::vector<std::string>& notEnded);
