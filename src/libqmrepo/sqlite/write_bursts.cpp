#include "libqmrepo/sqlite/write_bursts.h"

#include <sqlite3.h>

#include <thread>

#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/repo.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLongestBurst = 50ms;
/// Waiting writers poll, so the lock must stay free for long enough that they notice.
constexpr auto kPauseBetweenBursts = 3ms;

}  // namespace

void WriteBursts::enter() {
  const Clock::time_point now = Clock::now();
  if (!burst_ && now - lastCommit_ >= kPauseBetweenBursts) {
    lastPause_ = now;
  } else if (now - lastPause_ >= kLongestBurst) {
    commit();
    std::this_thread::sleep_for(kPauseBetweenBursts);
    lastPause_ = Clock::now();
  }
  if (!burst_) begin();
}

void WriteBursts::begin() {
  for (const Clock::time_point deadline = Clock::now() + patience_; !burst_;) {
    try {
      burst_.emplace(repo_);
    } catch (const QMRepoException&) {
      if (sqlite3_errcode(repo_->getRepoData()->repo_) != SQLITE_BUSY || Clock::now() > deadline) throw;
    }
  }
}

void WriteBursts::commit() {
  if (!burst_) return;
  try {
    burst_->commit();
    burst_.reset();
    lastCommit_ = Clock::now();
  } catch (const QMRepoException&) {
    burst_.reset();
    throw;
  }
}
