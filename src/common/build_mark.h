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
// What carries the mark is asked to end with SIGTERM, and made to with SIGKILL after a grace of 1 s, however long it
// took to find: some programs clean up what the kernel would keep after them, as fakeroot's daemon removes its System V
// queues. One that has not ended 4 s after SIGKILL, which only the kernel can cause, is named, and whoever found it
// gives up rather than wait for it. So is one that cannot be opened (by pidfd, so that no id that has gone to another
// process is signalled), or whose environment we cannot read, as when no descriptor is to spare: only its end would
// pass it over.
//
// Only what runs as the build's user can be the build's: as the user that ends it (build-job, or the job daemon that
// started it) in its real, its effective and its saved uid. A build's processes run as its user, and a process of
// another user cannot take on that user's uids unless it is root. So a process that runs as another user in any of them
// is passed over, whatever it carries and however its environment reads, and what /proc shows as another user's is not
// even read, since the kernel holds a read while the process is inside an exec: it cannot hold up an end nor fail it.
// That holds when root ends the build, too, and could read the process: the mark names a path and an inode, which are
// no secret, so anybody can copy it, also into a setuid program that runs as root while its real uid stays theirs. What
// a build of root's hands to another user, which it alone can, is that user's from then on. A setuid program that the
// build starts keeps the build's real uid, but takes another effective one, and the kernel keeps its environment from
// the build's user; it is passed over too, as is a process that the kernel keeps from us for another reason, one that
// is made undumpable: nothing tells it apart from what the user runs otherwise. Nor is a process found that clears its
// environment, or points it where nothing can be read (prctl lets any process do either to itself): it is the build's
// user's own doing, and the build's steps do neither.
//
// A process inside an exec has no environment to read until the kernel has laid out its new program and then the
// environment's range, which no process can set back to 0; mapping the program may wait for its file as long as the
// file system makes it. So only such a process is looked at again, every millisecond until it can be told or has ended,
// and named once 5 s are over; one that a last look after them finds inside an exec, as any of the user's may be on a
// busy machine, gets a second more. One whose program is laid out but whose environment reads empty is read once more
// at once, since that read may have met the memory of the program before an exec; empty again where it lay, it carries
// no mark. One that starts while the others are looked at is not among them, though its parent may end before its turn
// comes: so while one that was looked for has ended, so are the processes started since the look before, once more
// after the 5 s too. A search may last seconds, in which ids may come round: a process is known by its id and its start
// time.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"

class BuildMark {
 public:
  /// What a step adds to its environment: the mark, and its temporary folder as TMPDIR.
  std::map<std::string, std::string> stepEnvironment() const;
  /// Inside the job's folder. The steps' own to make.
  std::filesystem::path temporaryFolder() const;
  /// Ends whatever carries the mark, and removes the temporary folder. Returns, named with why, the processes that it
  /// passed over. Throws std::runtime_error, which names the marked processes that do not end, and std::system_error.
  std::vector<std::string> endLeftovers() const;

 private:
  friend class BuildLock;
  /// Only whoever holds the lock on the folder, which is open as `opened`, may end what the mark names.
  BuildMark(int jobID, std::filesystem::path folder, const FileDescriptor& opened);

  int jobID_;
  std::filesystem::path folder_;
  std::string value_;
};
