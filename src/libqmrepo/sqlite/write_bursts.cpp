/*
 * Stores a long series of writes as bursts: the check before each write ends a burst that is due,
 * sleeps, and opens the next one.
 */
#include "libqmrepo/sqlite/write_bursts.h"

#include <thread>

#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/lock_wait.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLongestBurst = 50ms;
/// Waiting writers poll, so the lock must stay free for long enough that they notice.
constexpr auto kPauseBetweenBursts = 3ms;
static_assert(kPauseBetweenBursts > LockWait::kPoll);

}  // namespace

void WriteBursts::enter() {
  const Clock::time_point now = Clock::now();
  if (!burst_ && now - lastCommit_ >= kPauseBetweenBursts) {
    lastPause_ = now;
  } else if (now - lastPause_ >= kLongestBurst) {
    // Also reached with no burst open, if the caller committed 1 ms ago and the last pause was 60
    // ms ago: then only the sleep has an effect.
    commit();
    std::this_thread::sleep_for(kPauseBetweenBursts);
    lastPause_ = Clock::now();
  }
  if (!burst_) burst_.emplace(repo_);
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
