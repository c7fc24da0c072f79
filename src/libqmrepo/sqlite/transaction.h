// Writes that belong together: all are stored, or none.
//
// A guard rolls back unless it is committed. Guards nest; the outermost takes the write lock at once, waiting for
// another program's as long as this program waits (lock_wait.h). While a guard lives, every other program's writes
// wait. So gather first, write in one burst, and never hold a guard across a child process or a network call.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "libqmrepo/exceptions.h"

class HeldSignals;
class Repo;

class Transaction {
 public:
  /// Throws QMRepoException if the write lock cannot be had.
  explicit Transaction(Repo* repo);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  /// Throws QMRepoException if the writes could not be stored.
  void commit();

  /// After some failures, such as a full disk, SQLite rolls the whole transaction back by itself. What a caller wrote
  /// next would be stored alone, without the rows that it refers to. So this throws QMRepoException until the guards
  /// are gone.
  static void demandIntact(Repo* repo);

  /// Whether a write that has just failed can only fail again, so that a long piece of work had better stop: the
  /// repository is read-only, or SQLite has rolled the transaction back by itself.
  static bool refusesWrites(Repo* repo);

 private:
  Repo* repo_;
  bool nested_;
  bool committed_ = false;
};

/// A run that is stored, which every program sees and a run again finds, but whose log the disk did not confirm: a
/// crash may still lose it. A program that says "nothing stored" of it says what is not so.
struct RunNotYetSafe : QMRepoException {
  explicit RunNotYetSafe(std::string why)
      : QMRepoException("The run is stored, but not yet safe on the disk: " + why), reason(std::move(why)) {}
  /// What the disk said.
  std::string reason;
};

/// An importer's whole run, which stores a package whole or not at all and may write a gigabyte under one lock. Most
/// of a commit that large is the wait until the log is on the disk, so this commit gives the write lock up first and
/// waits afterwards: commit() returns once the run is durable, and nothing else, so that the program can tell its
/// outcome at once. A crash in between loses the run whole, as a crash before the commit would. Only other runs gain by
/// it, which do not sync at their commit either: a log is safe only up to its first frame that is not on the disk, so
/// the next commit that syncs waits for the whole run, holding the lock.
/// A stored run that grew the log empties it as the run ends, once copied into the database: that takes seconds for a
/// gigabyte, and waits a few seconds at most for readers, writers and another program's checkpoint. Nests as a
/// Transaction does, and then only takes part in the outer one.
class WholeRun {
 public:
  /// Throws QMRepoException if the write lock cannot be had.
  explicit WholeRun(Repo* repo);
  WholeRun(const WholeRun&) = delete;
  WholeRun& operator=(const WholeRun&) = delete;
  /// Discards a run that was not committed, and empties the log that a stored one grew, only telling of a log that
  /// stays.
  ~WholeRun();

  /// Throws QMRepoException if the run could not be stored, and RunNotYetSafe if it is stored but the disk did not
  /// confirm it.
  void commit();
  /// The same, for a program that holds, from before this call, the signals that would come between the commit and
  /// the word that tells of it. The moment that stores the run depends on the journal: with a write-ahead log, the
  /// log's taking the run's last frame, which seconds of sync follow for a large run; without one, the journal's
  /// removal, which follows the sync. Only SQLite sees it, so the hold begins before; but where the commit waits for
  /// readers to let go, which stores nothing and may last as long as they read, the signals take effect as though
  /// they were not held.
  void commit(const HeldSignals& held);

 private:
  /// The connection's own settings, which the run changes and restores.
  struct Settings {
    /// For the sync at a commit.
    int synchronous;
    /// The length of the log at which a commit copies it.
    int autocheckpoint;
  };
  void syncAfterTheCommit();
  void restoreSettings();

  Repo* repo_;
  /// Empty where the run defers nothing.
  std::optional<Settings> settings_;
  std::optional<Transaction> run_;
  /// Whether commit() has brought the run to the disk.
  bool stored_ = false;
};

/// For a program that only reads. All its queries see one state of the repository, and the locks are taken and
/// released once, not for every statement: the job tools are started hundreds of times for one image, and those locks
/// were a fifth of each run. Writers go on meanwhile; a checkpoint only waits for the end of the snapshot.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Repo* repo);
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot();

 private:
  Repo* repo_;
};
