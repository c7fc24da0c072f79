#include "common/vocabulary/job_queue.h"

#include <sys/msg.h>

#include <cerrno>
#include <system_error>

namespace job_queue {
namespace {

constexpr std::size_t kBodySize = sizeof(JobQueueMessage::Body);

[[noreturn]] void failed(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

std::optional<std::vector<JobQueueMessage>> takeMadeBy(key_t key, uid_t maker) {
  const int queue = ::msgget(key, 0);
  if (queue < 0 && (errno == ENOENT || errno == ENOSYS)) return std::nullopt;
  if (queue < 0) failed("cannot open the job queue");
  msqid_ds found{};
  if (::msgctl(queue, IPC_STAT, &found) != 0) failed("cannot look at the job queue");
  if (found.msg_perm.cuid != maker) return std::nullopt;
  std::vector<JobQueueMessage> taken;
  for (;;) {
    JobQueueMessage message{};
    if (::msgrcv(queue, &message, kBodySize, 0, IPC_NOWAIT) >= 0) {
      taken.push_back(message);
    } else if (errno == E2BIG) {
      ::msgrcv(queue, &message, kBodySize, 0, IPC_NOWAIT | MSG_NOERROR);
    } else if (errno == ENOMSG) {
      break;
    } else {
      failed("cannot take the messages of the job queue");
    }
  }
  if (::msgctl(queue, IPC_RMID, nullptr) != 0) failed("cannot remove the job queue");
  return taken;
}

void makeWith(key_t key, std::span<const JobQueueMessage> messages) {
  const int queue = ::msgget(key, IPC_CREAT | IPC_EXCL | kJobQueueMode);
  if (queue < 0) failed("cannot make the job queue");
  for (const JobQueueMessage& message : messages) {
    if (::msgsnd(queue, &message, kBodySize, IPC_NOWAIT) != 0) failed("cannot put a job on the job queue");
  }
}

}  // namespace job_queue
