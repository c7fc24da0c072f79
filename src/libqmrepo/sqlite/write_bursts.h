// A long series of writes, stored in short transactions with pauses between them, so that other programs' writes
// wait for a moment and not for the whole series.
//
// A burst holds the write lock, so commit before anything slow. One that is never committed is rolled back.
#pragma once

#include <chrono>
#include <optional>

#include "libqmrepo/sqlite/transaction.h"

class WriteBursts {
 public:
  explicit WriteBursts(Repo* repo) : repo_(repo) {}

  /// Call before each write. Throws QMRepoException if the last burst cannot be stored, or the next one begun.
  void enter();
  /// Ends the burst, if there is one. Throws QMRepoException if its writes are lost.
  void commit();

 private:
  using Clock = std::chrono::steady_clock;

  Repo* repo_;
  std::optional<Transaction> burst_;
  Clock::time_point lastCommit_;
  /// Bursts that follow each other without a pause shut other writers out just as one long burst does.
  Clock::time_point lastPause_;
};
