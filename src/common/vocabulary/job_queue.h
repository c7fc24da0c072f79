// The message with which qmrepod hands a stored job to qmjobd, over the System V queue of `paths::jobQueueKey()`.
//
// qmjobd creates the queue; qmrepod only opens it. The layout is all that the two agree on. A queue of the key is the
// installation's only where its user made it and owns it: whoever else did could read the jobs sent there, or take
// them away, so every program goes through the one look below. Install moves the jobs of a queue that an earlier
// release's root made to one of the installation's user, with the calls at the end, by way of a file of the
// installation, so that a move that is cut short at any moment loses no job and puts none on the queue twice.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

inline constexpr int kJobQueueMode = 0660;

/// The message's type, which has to be positive.
enum class JobPlatform : long { Linux = 1, Windows = 2, Basic = 3, LiveImport = 4 };

enum class BuildKind : std::int32_t { Lightweight = 1, Standard = 2, Basic = 3 };

struct JobQueueMessage {
  struct Body {
    BuildKind kind = {};
    /// With 0 the job is only prepared.
    std::int32_t buildFlag = 0;
    /// In decimal, ended by a NUL.
    std::array<char, 24> jobID = {};
  };

  JobPlatform platform = {};
  /// Its size is the one that msgsnd and msgrcv are given.
  Body body = {};
};

/// The job that a text names, if it is written as qmrepod writes a job id: the decimal of a stored job's, which is
/// positive. qmrepod sends no other, so qmjobd acts on no other.
inline std::optional<std::int32_t> jobIdIn(std::string_view text) {
  const auto id = text::toNumber<std::int32_t>(text);
  if (!id || *id <= 0 || text.starts_with('0')) return std::nullopt;
  return id;
}

static_assert(offsetof(JobQueueMessage, body) == sizeof(long) && sizeof(JobQueueMessage::Body) == 32);

/// The job id field up to its NUL, whatever it holds.
inline std::string jobIdField(const JobQueueMessage::Body& body) {
  return {body.jobID.begin(), std::ranges::find(body.jobID, '\0')};
}

namespace job_queue {

/// A queue as the kernel has it: its id, who made it, who owns it, and how many messages it holds.
struct Owners {
  int id = -1;
  uid_t maker = 0;
  uid_t owner = 0;
  std::size_t jobs = 0;
};

/// A queue of the installation's key that the user who runs the program did not make or does not own. Its words name
/// whose it is, and the command that removes it; or, for a queue of root's that holds jobs, which would go with it, how
/// they move to the user.
class ForeignQueue : public std::runtime_error {
 public:
  ForeignQueue(key_t key, const Owners& queue, std::string_view program);
};

/// The installation's queue of the key, if it has one. Throws ForeignQueue for one that the caller, who runs
/// `program`, did not make or does not own, also where its mode shuts the caller out, and std::system_error.
std::optional<int> opened(key_t key, std::string_view program);

/// The installation's queue of the key, made where there is none. Throws as opened().
int made(key_t key, std::string_view program);

/// The lock that keeps the queue to one reader: qmjobd, or the move as it ends.
inline constexpr std::string_view kReaderLock = "var/qmjobd.lock";
inline constexpr mode_t kReaderLockMode = 0640;
/// Where a move keeps the jobs of the queue while there is none that holds them all.
inline constexpr std::string_view kMovingJobs = "var/qmjobd.moving";

/// Where the user's programs log what they pass over.
using Say = std::function<void(const std::string&)>;

/// The installation's queue, with the jobs of a move that has not ended put on it, where one has not: those that the
/// file `kept` holds, and those of a queue of the key that root made and gave to the caller (giveToUser), which is
/// removed once the file holds them. The file is written and synced first, and removed once the queue holds its jobs,
/// each once, so that a caller killed at any moment leaves them to the next. Those for which the queue has no room are
/// `left` in the file, with those that went on the queue, for qmjobd, which takes them up as it starts and drops the
/// queue's copies. Only the queue's reader may call it, with its lock held, and what a write of the file that was cut
/// short left beside it goes first. A line of the file that names no job is said and passed over. Throws as opened().
struct Moved {
  int queue = -1;
  std::vector<JobQueueMessage> jobs;
  std::vector<JobQueueMessage> left;
};
std::optional<Moved> endMove(key_t key, const std::filesystem::path& kept, std::string_view program, const Say& say);

/// The jobs of a move that has not ended, where there is one, for qmjobd, which keeps them in its own list rather than
/// on a queue that may have no room for them, and then removes the file (endTakenUpMove). What endMove does up to
/// the queue's making: the file's jobs, with those of a queue that root gave the caller, which is removed once the
/// file holds them. Only the queue's reader may call it, with its lock held. Throws as opened().
std::optional<std::vector<JobQueueMessage>> takeUpMove(key_t key, const std::filesystem::path& kept,
                                                       std::string_view program, const Say& say);
/// Removes the file, once whoever took its jobs up keeps them. Throws std::system_error.
void endTakenUpMove(const std::filesystem::path& kept);

/// Whether a move has jobs to put on the caller's queue: where the file is there, or a queue that root gave the caller.
/// Throws std::system_error.
bool movePending(key_t key, const std::filesystem::path& kept);

/// Gives the queue of the key, if the caller made it, to the user and group, who may then read it and remove it. What
/// the kernel says of a queue that the caller made stays, and no other queue is taken for the installation's. Whether
/// there was one. Throws std::system_error.
bool giveToUser(key_t key, uid_t user, gid_t group);

}  // namespace job_queue
