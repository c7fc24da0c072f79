// The message with which qmrepod hands a stored job to qmjobd, over the System V queue of `paths::jobQueueKey()`.
//
// qmjobd creates the queue; qmrepod only opens it. The layout is all that the two agree on. Install moves the jobs of a
// queue that an earlier release's root made to one of the installation's user, with the calls at the end.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

/// Every message of the queue of the key, which is then removed, if `maker` made it; nothing where the key has no
/// queue, or another's. A message longer than a job's is dropped, as qmjobd drops it; one shorter is filled with
/// zeros, as qmjobd reads it. Throws std::system_error.
std::optional<std::vector<JobQueueMessage>> takeMadeBy(key_t key, uid_t maker);

/// Makes the queue of the key, which must not be there, and puts the messages on it in their order. Throws
/// std::system_error.
void makeWith(key_t key, std::span<const JobQueueMessage> messages);

}  // namespace job_queue
