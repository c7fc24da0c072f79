#include "common/vocabulary/job_queue.h"

#include <fcntl.h>
#include <sys/msg.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>
#include <type_traits>

#include "common/files.h"
#include "common/installation_user.h"
#include "common/kept_list.h"
#include "common/text.h"

namespace job_queue {
namespace {

constexpr std::size_t kBodySize = sizeof(JobQueueMessage::Body);
/// Readable by the installation's group, as its logs are: it names jobs, nothing more.
constexpr mode_t kKeptMode = 0640;
constexpr std::string_view kKeptHeader =
    "# The jobs of a job queue that moves to the installation's user: platform kind flag job\n";

std::string nameOf(uid_t user) { return installation::named(user, 0).said(); }

/// The queue of the key as the kernel lists every queue, also one that we may not open.
std::optional<Owners> listed(key_t key) {
  std::ifstream table("/proc/sysvipc/msg");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    // key msqid perms cbytes qnum lspid lrpid uid gid cuid cgid ...
    const std::vector<std::string> fields = text::words(line, " ");
    if (fields.size() < 11 || text::toNumber<key_t>(fields[0]) != key) continue;
    const auto id = text::toNumber<int>(fields[1]);
    const auto jobs = text::toNumber<std::size_t>(fields[4]);
    const auto owner = text::toNumber<uid_t>(fields[7]);
    const auto maker = text::toNumber<uid_t>(fields[9]);
    if (id && jobs && owner && maker) return Owners{*id, *maker, *owner, *jobs};
  }
  return std::nullopt;
}

/// The queue of the key, whoever's it is; nothing where the key has none.
std::optional<Owners> lookAt(key_t key, int flags) {
  const int queue = ::msgget(key, flags);
  if (queue < 0 && errno == ENOENT) return std::nullopt;
  if (queue < 0 && errno == EACCES) {
    // One whose mode shuts us out is somebody else's.
    if (std::optional<Owners> found = listed(key)) return found;
    errno = EACCES;
  }
  if (queue < 0) throwSystemError("cannot open the job queue");
  msqid_ds found{};
  if (::msgctl(queue, IPC_STAT, &found) != 0) {
    if (errno == EACCES) {
      if (std::optional<Owners> seen = listed(key)) return seen;
      errno = EACCES;
    }
    throwSystemError("cannot look at the job queue");
  }
  return Owners{queue, found.msg_perm.cuid, found.msg_perm.uid, found.msg_qnum};
}

bool ours(const Owners& queue) { return queue.maker == ::geteuid() && queue.owner == ::geteuid(); }

/// What root made and gave to the caller, who is not root, is the queue of a move that has not ended.
bool givenByRoot(const Owners& queue) { return queue.maker == 0 && queue.owner == ::geteuid() && ::geteuid() != 0; }

int checked(key_t key, const std::optional<Owners>& queue, std::string_view program) {
  if (!ours(*queue)) throw ForeignQueue(key, *queue, program);
  return queue->id;
}

/// Every message of the queue, which stays there: a copy of each, where the kernel copies (MSG_COPY), and otherwise the
/// messages themselves, taken off the queue, which a caller killed before it has kept them elsewhere loses. One longer
/// than a job's is passed over, as qmjobd drops it; one shorter is filled with zeros, as qmjobd reads it.
struct Messages {
  std::vector<JobQueueMessage> seen;
  bool copied = true;
};
Messages messagesOf(int queue) {
  Messages messages;
  for (long index = 0;;) {
    JobQueueMessage message{};
    const int how = messages.copied ? IPC_NOWAIT | MSG_COPY : IPC_NOWAIT;
    if (::msgrcv(queue, &message, kBodySize, messages.copied ? index : 0, how) >= 0) {
      messages.seen.push_back(message);
      ++index;
    } else if (errno == E2BIG) {
      if (!messages.copied) ::msgrcv(queue, &message, kBodySize, 0, IPC_NOWAIT | MSG_NOERROR);
      ++index;
    } else if (errno == ENOSYS && messages.copied) {
      messages.copied = false;
    } else if (errno == ENOMSG) {
      return messages;
    } else {
      throwSystemError("cannot read the messages of the job queue");
    }
  }
}

std::string lineOf(const JobQueueMessage& message) {
  return text::cat(static_cast<long>(message.platform), ' ', static_cast<std::int32_t>(message.body.kind), ' ',
                   message.body.buildFlag, ' ', jobIdField(message.body), '\n');
}

/// The number, if the text is one from `first` to `last`.
template <typename Enum>
std::optional<Enum> oneOf(std::string_view text, Enum first, Enum last) {
  using Number = std::underlying_type_t<Enum>;
  const auto number = text::toNumber<Number>(text);
  if (!number || *number < static_cast<Number>(first) || *number > static_cast<Number>(last)) return std::nullopt;
  return static_cast<Enum>(*number);
}

/// A line as lineOf writes it, of a job as qmrepod sends it.
std::optional<JobQueueMessage> messageIn(std::string_view line) {
  const std::vector<std::string> fields = text::words(line, " ");
  if (fields.size() != 4) return std::nullopt;
  const auto platform = oneOf(fields[0], JobPlatform::Linux, JobPlatform::LiveImport);
  const auto kind = oneOf(fields[1], BuildKind::Lightweight, BuildKind::Basic);
  const auto flag = text::toNumber<std::int32_t>(fields[2]);
  if (!platform || !kind || !flag || !jobIdIn(fields[3])) return std::nullopt;
  JobQueueMessage message{*platform, {*kind, *flag}};
  fields[3].copy(message.body.jobID.data(), message.body.jobID.size() - 1);
  return message;
}

/// The jobs, each once, in the order in which each came first. One that names no job, which qmjobd would pass over
/// too, is said.
class MovedJobs {
 public:
  MovedJobs(const std::filesystem::path& kept, const Say& say) : kept_(kept), say_(say) {}

  void read() {
    readKeptList(
        kept_, "job of the job queue",
        [&](std::string_view line) {
          if (line.starts_with('#')) return true;
          const std::optional<JobQueueMessage> message = messageIn(line);
          if (message) add(*message);
          return message.has_value();
        },
        say_);
  }

  void add(const JobQueueMessage& message) {
    const std::string id = jobIdField(message.body);
    if (!jobIdIn(id)) {
      say_(text::cat("A message of the job queue that names no job is passed over: job id '", shownLine(id), "'"));
    } else if (ids_.insert(id).second) {
      messages_.push_back(message);
    }
  }

  std::string text() const {
    std::string written(kKeptHeader);
    for (const JobQueueMessage& message : messages_) written += lineOf(message);
    return written;
  }

  std::vector<JobQueueMessage>& messages() { return messages_; }

 private:
  const std::filesystem::path& kept_;
  const Say& say_;
  std::vector<JobQueueMessage> messages_;
  std::set<std::string> ids_;
};

void removeKept(const std::filesystem::path& kept) {
  if (::unlink(kept.c_str()) != 0 && errno != ENOENT) throwSystemError("cannot remove the jobs kept for the job queue");
  const auto folder = FileDescriptor::open(kept.parent_path(), O_RDONLY | O_DIRECTORY);
  if (::fsync(folder.get()) != 0) throwSystemError("cannot sync the folder of the jobs kept for the job queue");
}

}  // namespace

ForeignQueue::ForeignQueue(key_t key, const Owners& queue, std::string_view program)
    : std::runtime_error([&] {
        std::array<char, 16> hex{};
        std::snprintf(hex.data(), hex.size(), "0x%08x", static_cast<unsigned>(key));
        const std::string which =
            text::cat("The job queue of this installation's key ", hex.data(), " (id ", queue.id, ") ");
        const std::string caller = nameOf(::geteuid());
        // Removed, either would take along the jobs of an earlier release's root.
        if (givenByRoot(queue)) {
          return text::cat(which, "is one that root made and gave to ", nameOf(queue.owner),
                           " for a move that was cut short, and holds its jobs: start qmjobd, which takes them up");
        }
        if (queue.maker == 0 && queue.owner == 0 && queue.jobs > 0) {
          return text::cat(which, "is root's, not ", caller, "'s, who runs ", program, ", and holds ", queue.jobs,
                           queue.jobs == 1 ? " job" : " jobs",
                           " that root's release left there: run install again as root, which moves them to ", caller);
        }
        std::string whose;
        if (queue.maker == queue.owner) {
          whose = text::cat("is ", nameOf(queue.owner), "'s, not ", caller, "'s");
        } else if (queue.owner == ::geteuid()) {
          whose = text::cat("was made by ", nameOf(queue.maker), ", not by ", caller, ", and given to ", caller);
        } else {
          whose =
              text::cat("was made by ", nameOf(queue.maker), " and is ", nameOf(queue.owner), "'s, not ", caller, "'s");
        }
        return text::cat(which, whose, ", who runs ", program,
                         ", and whoever made it may read or take the jobs sent there. Remove it with `ipcrm -q ",
                         queue.id, "`, as its owner or root, and start qmjobd again");
      }()) {}

std::optional<int> opened(key_t key, std::string_view program) {
  const std::optional<Owners> queue = lookAt(key, 0);
  if (!queue) return std::nullopt;
  return checked(key, queue, program);
}

int made(key_t key, std::string_view program) { return checked(key, lookAt(key, IPC_CREAT | kJobQueueMode), program); }

namespace {

/// The jobs of a move that has not ended, where there is one: those of the file, with those of a queue that root gave
/// the caller, which the file holds before that queue is removed. What a replacement of the file that was cut short
/// left beside it goes first.
std::optional<MovedJobs> jobsOfTheMove(key_t key, const std::filesystem::path& kept, std::string_view program,
                                       const Say& say) {
  removeUnfinishedReplacements(kept);
  const bool keptThere = std::filesystem::exists(std::filesystem::symlink_status(kept));
  const std::optional<Owners> found = lookAt(key, 0);
  const bool given = found && givenByRoot(*found);
  if (!keptThere && !given) return std::nullopt;
  if (found && !given) checked(key, found, program);

  std::optional<MovedJobs> jobs(std::in_place, kept, say);
  if (keptThere) jobs->read();
  if (given) {
    for (const JobQueueMessage& message : messagesOf(found->id).seen) jobs->add(message);
    replaceFile(kept, jobs->text(), kKeptMode);
    if (::msgctl(found->id, IPC_RMID, nullptr) != 0) throwSystemError("cannot remove the job queue that root made");
  }
  return jobs;
}

}  // namespace

std::optional<Moved> endMove(key_t key, const std::filesystem::path& kept, std::string_view program, const Say& say) {
  std::optional<MovedJobs> jobs = jobsOfTheMove(key, kept, program, say);
  if (!jobs) return std::nullopt;
  const int queue = made(key, program);
  // What is on the caller's queue stays there, unless the kernel cannot copy it: then it is off the queue until the
  // file holds it.
  const Messages queued = messagesOf(queue);
  std::set<std::string> onTheQueue;
  for (const JobQueueMessage& message : queued.seen) {
    if (queued.copied) onTheQueue.insert(jobIdField(message.body));
    jobs->add(message);
  }
  if (!queued.copied) replaceFile(kept, jobs->text(), kKeptMode);
  Moved moved{queue, jobs->messages(), {}};
  for (const JobQueueMessage& message : moved.jobs) {
    if (onTheQueue.contains(jobIdField(message.body))) continue;
    // Those for which the queue has no room stay in the file, which qmjobd takes up as it starts.
    if (moved.left.empty()) {
      if (::msgsnd(queue, &message, kBodySize, IPC_NOWAIT) == 0) continue;
      if (errno != EAGAIN) throwSystemError("cannot put a job on the job queue");
    }
    moved.left.push_back(message);
  }
  if (moved.left.empty()) removeKept(kept);
  return moved;
}

std::optional<std::vector<JobQueueMessage>> takeUpMove(key_t key, const std::filesystem::path& kept,
                                                       std::string_view program, const Say& say) {
  std::optional<MovedJobs> jobs = jobsOfTheMove(key, kept, program, say);
  if (!jobs) return std::nullopt;
  return std::move(jobs->messages());
}

void endTakenUpMove(const std::filesystem::path& kept) { removeKept(kept); }

bool movePending(key_t key, const std::filesystem::path& kept) {
  if (std::filesystem::exists(std::filesystem::symlink_status(kept))) return true;
  const std::optional<Owners> queue = lookAt(key, 0);
  return queue && givenByRoot(*queue);
}

bool giveToUser(key_t key, uid_t user, gid_t group) {
  const std::optional<Owners> queue = lookAt(key, 0);
  if (!queue || queue->maker != ::geteuid()) return false;
  msqid_ds found{};
  if (::msgctl(queue->id, IPC_STAT, &found) != 0) throwSystemError("cannot look at the job queue");
  found.msg_perm.uid = user;
  found.msg_perm.gid = group;
  if (::msgctl(queue->id, IPC_SET, &found) != 0)
    throwSystemError("cannot give the job queue to the installation's user");
  return true;
}

}  // namespace job_queue
