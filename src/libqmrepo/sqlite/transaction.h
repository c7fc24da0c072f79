// Writes that belong together: all are stored, or none.
//
// A guard rolls back unless it is committed. Guards nest; the outermost takes the write lock at once, waiting for
// another program's as long as this program waits (lock_wait.h). While a guard lives, every other program's writes
// wait. So gather first, write in one burst, and never hold a guard across a child process or a network call.
#pragma once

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

 private:
  Repo* repo_;
  bool nested_;
  bool committed_ = false;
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
