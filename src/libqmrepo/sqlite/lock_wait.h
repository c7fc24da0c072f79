// How long a program waits for another program's write lock: decided once for each program, as it opens the
// repository, and never by the call that writes.
//
// SQLite lets one program write at a time. A writer that finds the lock taken waits in the connection's busy handler,
// whatever its write is: a guard, a burst or a single statement. Its patience is the program's, for the cost of
// waiting lies in who waits for its answer. The service answers one request at a time, so while one of its writes
// waits, every client waits with it. Nobody waits for the answer of a build, an import or an upgrade, and each that
// gave up would have to be run again, so they outwait the longest import.
//
// A statement may still meet a busy database that the handler is never asked about, as a read transaction does that
// turns into a write while or after another program writes. The statement layer then tries again a hundred times, a
// millisecond apart; the wait of the handler is spent once for the statement, not once for each of those tries.
//
// A program whose patience is long says on standard error, once, that it waits: an administrator who runs repoupgrade
// beside a long import would otherwise see it stand still without a word, and a build's log keeps the line. The
// service says nothing there, since nobody reads it; its log tells what it waits for.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class HeldSignals;
struct sqlite3;

/// What a wait that runs out is put down to, in the log and in the failure's text.
inline constexpr std::string_view kLockedByAnotherWrite = "the repository is locked by another program's write";

/// What a program is, as far as its patience goes. Each program says so where it opens the repository: its name would
/// not tell, since a daemon may be started under any.
enum class Patience {
  /// qmrepod and qmmesgd. Every client waits behind the request whose write waits. Half a minute outlasts the imports
  /// measured (Debian's kernel with its modules holds the lock for 6 s, a large package for 15 s; the first writer
  /// after one then holds it about as long again, while its commit waits for the import's log to reach the disk) and
  /// any commit of a build. What holds the lock for longer is an import that does so for its whole run; a fault that
  /// says so is then better than a service that answers nobody.
  Service,
  /// The programs whose answer nobody waits for: builds (build-job, qmjobd and the job tools), the importers,
  /// repoupgrade and the small tools. A build has no time limit of its own, so it too waits out an installation
  /// medium's import.
  Work,
};

inline constexpr std::chrono::milliseconds kServicePatience = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kWorkPatience = std::chrono::minutes(30);

constexpr std::chrono::milliseconds patienceOf(Patience patience) {
  return patience == Patience::Service ? kServicePatience : kWorkPatience;
}

/// A wait as a line says it: "30 min", "2 s", "0.2 s".
std::string spokenDuration(std::chrono::milliseconds duration);

class LockWait {
 public:
  /// How often a waiting writer tries the lock. Shorter than the pause between two bursts (write_bursts.h), so that a
  /// writer waiting on a long series of bursts sees one of those pauses.
  static constexpr std::chrono::milliseconds kPoll{2};

  /// Becomes the connection's busy handler, for as long as both live. `program` is the name that the program was
  /// started by, and `repository` the file that the connection has open.
  LockWait(sqlite3* connection, Patience patience, std::string_view program, std::string repository);
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  std::chrono::milliseconds patience() const { return patience_; }
  /// For tests, which cannot wait as long as a program does.
  void setPatience(std::chrono::milliseconds patience) { patience_ = patience; }

  /// Runs `attempt`, a call that may wait in the busy handler, with SQLite's own wait of `bound` at most in place of
  /// this one: for a wait that is not for a writer alone, and that may be given up, which this one would put down to a
  /// writer and announce. Returns what `attempt` returned; its own wait is back however `attempt` ends.
  int within(std::chrono::milliseconds bound, const std::function<int()>& attempt);

  /// Runs `attempt`, with the held signals let through while it waits for the lock: a commit stores nothing while it
  /// waits, so a signal that the program holds for what comes after its commit takes effect there as though it were
  /// not held.
  void lettingThrough(const HeldSignals& held, const std::function<void()>& attempt);

  /// Logs the line, and says it on standard error too, under the program's name, where the program says its waits.
  void tell(const std::string& line) const;

  /// Call before a statement's first try; `operation` names it in the log.
  void begin(const char* operation) {
    operation_ = operation;
    since_.reset();
    ranOut_ = false;
  }
  /// Call after its last try, with the result of that try.
  void end(int result) {
    if (since_) finish(result);
  }

  /// Whether the last statement failed because its wait ran out.
  bool ranOut() const { return ranOut_; }
  /// What that failure is put down to: kLockedByAnotherWrite and the patience.
  std::string cause() const;

 private:
  static int onBusy(void* self, int count);
  bool waitAgain();
  void finish(int result);

  sqlite3* connection_;
  std::chrono::milliseconds patience_;
  /// Empty for a program that says nothing on standard error.
  std::string program_;
  std::string repository_;
  bool announced_ = false;
  const char* operation_ = "";
  /// When the present statement began to wait for the lock; unset while it does not.
  std::optional<std::chrono::steady_clock::time_point> since_;
  bool ranOut_ = false;
  /// What lettingThrough() lets through; null outside it.
  const HeldSignals* letThrough_ = nullptr;
};
