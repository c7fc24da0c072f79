// What marks the processes of a build, so that whoever holds its folder can end them once the build is over.
//
// The steps of a build, and what they start, write in the folder; a kill -9 leaves build-job no last act to end them,
// and they may have left its session and been handed to another parent, as fakeroot's daemon is. So each step carries
// the mark in its environment, which all that it starts inherits, and keeps its temporary files in a folder of the
// build's own. Whoever holds the lock on the job's folder ends what carries the mark, and removes that folder.
//
// Another installation at the same path, in a chroot, a container or a mount namespace of its own, has folders of the
// same names, and its processes are in our /proc all the same. So the mark names the folder by its device and inode
// as well as by its path: only this folder has those while it exists. The folder stays from build to build of its job
// (build-job empties it, and keeps it, since the lock is on it), so what an earlier build left carries the mark of the
// next one.
//
// What carries the mark is asked to end with SIGTERM, and made to with SIGKILL if it has not after a short grace: some
// programs clean up what the kernel would keep after them, as fakeroot's daemon removes its System V queues. One that
// has not ended within 5 s in all, which only the kernel can cause, is named, and whoever found it gives up
// rather than wait for it. So is one that cannot be opened (by pidfd, so that no id that has gone to another process is
// signalled), or whose environment cannot be read, as when no descriptor is to spare: only its end would pass it over.
// What clears its environment, or runs as another user, is not found.
//
// A process inside an exec has no environment to read until the kernel has laid out its new one, and one that starts
// while the others are looked at is not among them, though its parent may end before its turn comes. So one that cannot
// be told yet is looked at again until it can be or has ended, and is named once the 5 s are over; and while one that
// was looked for has ended, so are the processes started since the look before.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/files.h"

class BuildMark {
 public:
  /// What a step adds to its environment: the mark, and its temporary folder as TMPDIR.
  std::map<std::string, std::string> stepEnvironment() const;
  /// Inside the job's folder. The steps' own to make.
  std::filesystem::path temporaryFolder() const;
  /// Ends whatever carries the mark, and removes the temporary folder. Throws std::runtime_error, which names the
  /// processes that do not end or cannot be opened, and std::system_error.
  void endLeftovers() const;

 private:
  friend class BuildLock;
  /// Only whoever holds the lock on the folder, which is open as `opened`, may end what the mark names.
  BuildMark(int jobID, std::filesystem::path folder, const FileDescriptor& opened);

  int jobID_;
  std::filesystem::path folder_;
  std::string value_;
};
