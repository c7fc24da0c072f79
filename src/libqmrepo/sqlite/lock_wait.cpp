/*
 * Waits for another program's write lock from inside SQLite's busy handler. Between begin() and
 * end(), SQLite calls onBusy() when it meets the lock, and waitAgain() sleeps in short steps until
 * the patience is used up. end() reports the outcome only if such a wait began.
 */
#include "libqmrepo/sqlite/lock_wait.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

#include "common/held_signals.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

}  // namespace

std::string spokenDuration(std::chrono::milliseconds duration) {
  // 120000 ms gives "2 min", 90000 ms gives "90 s" and 200 ms gives "0.2 s".
  if (duration >= 1min && duration % 1min == 0ms) return text::cat(duration / 1min, " min");
  if (duration % 1s == 0ms) return text::cat(duration / 1s, " s");
  return text::format("%.1f s", std::chrono::duration<double>(duration).count());
}

LockWait::LockWait(sqlite3* connection, Patience patience, std::string_view program, std::string repository)
    : connection_(connection),
      patience_(patienceOf(patience)),
      // The name that a program was started by may be its path.
      program_(patience == Patience::Work ? std::filesystem::path(program).filename().native() : ""),
      repository_(std::move(repository)) {
  sqlite3_busy_handler(connection_, &LockWait::onBusy, this);
}

int LockWait::within(std::chrono::milliseconds bound, const std::function<int()>& attempt) {
  // The program's own wait comes back however the attempt ends, since every later write of the connection relies on it.
  struct Restore {
    LockWait* self;
    ~Restore() { sqlite3_busy_handler(self->connection_, &LockWait::onBusy, self); }
  };
  // A connection has one busy handler, and setting a timeout replaces it, hence the restore.
  sqlite3_busy_timeout(connection_, static_cast<int>(bound.count()));
  const Restore restore{this};
  return attempt();
}

void LockWait::lettingThrough(const HeldSignals& held, const std::function<void()>& attempt) {
  struct Restore {
    LockWait* self;
    ~Restore() { self->letThrough_ = nullptr; }
  };
  letThrough_ = &held;
  const Restore restore{this};
  attempt();
}

void LockWait::tell(const std::string& line) const {
  QMLoggerLogmsg(line);
  if (!program_.empty()) std::cerr << program_ << ": " << line << std::endl;
}

std::string LockWait::cause() const {
  return text::cat(kLockedByAnotherWrite, ", for longer than ", spokenDuration(patience_));
}

// 1 makes SQLite try the lock again; 0 makes it give up with SQLITE_BUSY.
int LockWait::onBusy(void* self, int /*count*/) { return static_cast<LockWait*>(self)->waitAgain() ? 1 : 0; }

bool LockWait::waitAgain() {
  // Also while it says that it waits, which may block on a standard error that nobody reads.
  std::optional<HeldSignals::LetThrough> open;
  if (letThrough_ != nullptr) open.emplace(*letThrough_);
  const Clock::time_point now = Clock::now();
  // Set by the first call only, so further tries of the same statement use up the same patience.
  if (!since_) {
    since_ = now;
    QMLoggerLogmsg(text::cat(operation_, ": Database is locked by another program, waiting up to ",
                             spokenDuration(patience_), "..."));
    if (!program_.empty() && !std::exchange(announced_, true)) {
      std::cerr << program_ << ": waiting for the program that holds " << repository_ << " to let it go" << std::endl;
    }
  }
  const Clock::time_point deadline = *since_ + patience_;
  if (now >= deadline) return false;
  // The last sleep is cut short so that it does not run past the deadline.
  std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, deadline - now));
  return true;
}

void LockWait::finish(int result) {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *since_);
  since_.reset();
  // The low byte is the primary result code, so extended codes such as SQLITE_BUSY_SNAPSHOT count
  // as busy too. A busy result before the patience is spent is not a wait that ran out.
  ranOut_ = (result & 0xFF) == SQLITE_BUSY && waited >= patience_;
  QMLoggerLogmsg(
      ranOut_ ? text::cat(operation_, ": Gave up after ", spokenDuration(waited), ": ", kLockedByAnotherWrite, '.')
              : text::cat(operation_, ": Database lock released after ", spokenDuration(waited), '.'));
}
