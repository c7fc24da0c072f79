// The folder in which a job is built, and the lock on it that build-job holds while it runs.
//
// A build records its start and, at its end, how it went. One that is killed while no job daemon waits for it records
// no end, and would look for good as if it still ran. The lock tells the two apart: it ends with build-job, however
// that ends, which a file that named the process would not. Nothing else holds it, so a build-job that has ended never
// keeps a later build of its job, nor the job daemon's queue, waiting.
//
// build-job ends what each step leaves as the step returns, by its tree (common/process_tree.h), and a kill -9 of
// build-job takes the steps with it where the kernel gives them a process-id namespace of their own. Where it refuses
// one, the folder stops saying that nothing is left while its build runs, and whoever takes the folder after a
// build-job that was killed (a later build of the job, or a job daemon) ends what the build left by its mark
// (common/build_mark.h). The job daemon also ends what a build-job that it started leaves, by its own tree. So nothing
// of a build outlives its build-job by more than a moment, except where nobody saw a build-job end whose steps had no
// namespace, and then nothing that takes the folder meets it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/build_mark.h"
#include "common/files.h"

/// var/jobs/JOB
std::filesystem::path jobFolder(int jobID);

class BuildLock {
 public:
  /// Makes the job's folder if it is missing, and waits while another build-job of the job holds it. A folder that it
  /// makes is held from the moment that it has the job's name: until then it lies in var/jobs under a name that begins
  /// with a dot, which no job has. Throws std::system_error.
  static BuildLock take(int jobID);
  /// The lock, if no build-job holds it: a job without a folder has none. Throws std::system_error if that cannot be
  /// told, which says nothing of whether a build-job holds it.
  static std::optional<BuildLock> takeIfFree(int jobID);
  /// Waits while a build-job holds the folder, as take() does, but makes none: a job without a folder has none. Throws
  /// std::system_error.
  static BuildLock takeIfThere(int jobID);

  /// Whether the entry of a job's folder, by its name, is the lock's, which a build that clears the folder leaves.
  static bool ownsEntry(const std::filesystem::path& name);

  /// Whether the job has a folder, which a build makes before it records anything.
  bool hasFolder() const { return static_cast<bool>(folder_); }
  /// For a lock that found no folder, which keeps nothing from starting: whether a build-job has made the folder since.
  /// Throws std::system_error if that cannot be told.
  bool folderCameSince() const;

  /// The mark of the build that has the folder. Only for a lock on a folder.
  BuildMark mark() const;
  /// A new file of the folder by its name, open for writing with the extra flags, in the place of whatever stands there
  /// (placeFileIn). Only for a lock on a folder. Throws std::system_error.
  FileDescriptor placeFile(const std::filesystem::path& name, int flags = 0) const;
  /// Says in the folder, before a step starts without a process-id namespace of its own, that what the step leaves
  /// outlives a build-job that is killed, and is looked for by the mark; and keeps with it the moment from which that
  /// is so, unless it was so already. Only for a lock on a folder. Throws std::system_error.
  void noteUnconfinedSteps() const;
  /// Says in the folder that nothing of its builds is left, once a step's tree has ended: unless the look for what an
  /// earlier build left passed something over, which every later look looks for again. Throws std::system_error.
  void noteTreeEnded() const;
  /// Ends what a build-job that was killed may have left running, by the mark, unless the folder says that nothing is
  /// left, and removes the steps' temporary folder. A folder says so once its build has ended its own tree, or its
  /// steps have a namespace that ends with build-job; a folder of a release whose steps never had one does not.
  /// What began before the folder could hold anything is passed over at once; what cannot be told yet is waited for as
  /// long as the patience lasts, once: what is still inside an exec then is kept in the folder, and no later search
  /// waits for it. Returns what the search ended, and what it passed over, named with why, among which a note of the
  /// folder that it could not keep, the note that nothing is left too. Throws as BuildMark::endLeftovers.
  Leftovers endLeftovers(std::chrono::seconds patience = kLeftoverPatience);

 private:
  BuildLock(int jobID, FileDescriptor folder) : jobID_(jobID), folder_(std::move(folder)) {}

  /// Keeps in the folder the moment from which it may hold leftovers: now. Throws std::system_error.
  void keepMoment() const;
  /// The moment from which the folder may hold leftovers, if it was kept and can be read.
  std::optional<LeftoversSince> leftoversSince() const;
  /// What an earlier look kept of the processes that it found held inside an exec, of this boot; and, named for the
  /// log, each line that does not parse, or why the file cannot be read. Only a missing file holds none.
  HeldInExec heldInExec(std::vector<std::string>& unread) const;
  /// Keeps them for the next look, or removes the file where there are none. Throws std::system_error.
  void keepHeldInExec(const HeldInExec& held) const;
  /// The note of the folder by its name as it reads, or nothing where it is missing, without following or waiting on
  /// what stands there. Throws std::system_error, also where it is no regular file.
  std::optional<std::string> readNote(const char* name) const;

  int jobID_;
  FileDescriptor folder_;
  /// Whether nothing that an earlier build left can still carry the mark, as endLeftovers found.
  bool settled_ = false;
};
