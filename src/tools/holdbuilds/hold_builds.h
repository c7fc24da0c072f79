// What install holds while it upgrades an installation: the installation itself, against a second install, and every
// job's folder, against the builds.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/build_lock.h"
#include "common/lock_file.h"
#include "common/text.h"

/// A process of holdbuilds' own, which holds the folders of the jobs from `first` to `last`, where one process may not
/// open them all. It ends with holdbuilds (PR_SET_PDEATHSIG).
struct Helper {
  int first = 0;
  int last = 0;

  std::string folders() const { return text::cat("the folders of jobs ", first, " to ", last); }
};

/// The gate, var/install.gate, which no build passes while it is held; the lock of the installation, which every build
/// shares while it runs, taken on install's descriptor so that it lasts for as long as install and whatever install
/// gave the descriptor to; and each job's folder, by the lock that build-job holds while it runs, for a build-job of
/// an older release, which shares no lock.
struct Hold {
  LockFile gate;
  LockFile installation;
  std::vector<BuildLock> folders;
  std::map<pid_t, Helper> helpers;

  /// Why the hold has ended in part, where a helper has ended, and builds of its jobs may start: "the process that
  /// held the folders of jobs 1 to 236 was killed by SIGKILL, so that builds of those jobs may start".
  std::optional<std::string> helperHasEnded() const;
  bool isHelper(pid_t process) const;
};

/// Takes the gate, then the lock on install's descriptor `lock`, waiting for the builds that had begun and naming them
/// whenever they change, then every job's folder. Where it cannot hold all, it says why and fails.
Hold holdTheInstallation(int lock);

/// Makes the gate and the lock of the installation where they are missing, for the installation's user, and tells
/// whether the user who runs install may open them. The lock is for its user alone, also where an older release made it
/// for everyone to read. Returns install's descriptor of the lock, which its steps inherit.
FileDescriptor makeLocks();

/// How a child ended, as waitid tells, in install's words: "was killed by SIGKILL", "ended with status 3".
std::string howItEnded(const siginfo_t& end);
