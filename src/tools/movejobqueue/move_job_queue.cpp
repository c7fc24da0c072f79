#include "tools/movejobqueue/move_job_queue.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/installation_user.h"
#include "common/lock_file.h"
#include "common/options/tool.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"

namespace {

constexpr std::string_view kName = "movejobqueue";

/// Root's queue goes to the user whose installation it is, by the ids that the installation's folder has.
void take() {
  const std::optional<installation::User> owner = installation::user();
  if (!owner || owner->uid == ::geteuid()) return;
  job_queue::giveToUser(paths::jobQueueKey(), owner->uid, owner->gid);
}

/// "7, 8": the jobs' ids, as qmjobd reads them.
std::string jobsOf(std::span<const JobQueueMessage> messages) {
  std::vector<std::string> jobs;
  for (const JobQueueMessage& message : messages) jobs.push_back(jobIdField(message.body));
  return text::join(jobs, ", ");
}

/// The move waits for the end of whoever holds the lock, and says whom it waits for.
[[noreturn]] void heldBack(const LockFile& lock) {
  const std::vector<LockHolder> holders = lock.holders();
  tool::fail(kName, ": ",
             holders.empty() ? "a process of another namespace" : text::cat("process ", holders.front().process),
             " holds ", paths::installed(job_queue::kReaderLock).native(),
             ", as a job daemon that serves the installation does, so the jobs of the job queue stay where they are: "
             "stop that daemon, and the next install or qmjobd moves them");
}

void make() {
  const key_t key = paths::jobQueueKey();
  const std::filesystem::path kept = paths::installed(job_queue::kMovingJobs);
  // As before a first install, where there may be no var/ for the lock yet.
  if (!job_queue::movePending(key, kept)) return;
  // The user's job daemon takes up what a move left as it starts, so one that holds the lock while a move waits is one
  // that still reads root's queue.
  LockFile lock(paths::installed(job_queue::kReaderLock), job_queue::kReaderLockMode);
  if (!lock.takeIfFree()) heldBack(lock);
  const std::optional<job_queue::Moved> moved =
      job_queue::endMove(key, kept, kName, [](const std::string& said) { tool::say(kName, ": ", said); });
  if (!moved) return;
  // What install says that it gave back: "its job queue, with 2 jobs (7, 8)".
  std::cout << "its job queue";
  if (const std::size_t count = moved->jobs.size()) {
    std::cout << ", with " << count << (count == 1 ? " job (" : " jobs (") << jobsOf(moved->jobs) << ')';
  }
  if (!moved->left.empty()) {
    std::cout << ", of which qmjobd takes up " << jobsOf(moved->left) << " as it starts, since the queue is full";
  }
  std::cout << '\n';
}

}  // namespace

int moveJobQueue(int argc, char** argv) {
  const std::string_view half = argc == 2 ? argv[1] : "";
  try {
    if (half == "take") {
      take();
    } else if (half == "make") {
      make();
    } else {
      tool::fail(kName, ": takes one word, take or make");
    }
  } catch (const installation::Refused& refused) {
    tool::fail(kName, ": ", refused.what());
  } catch (const std::system_error& error) {
    tool::fail(kName, ": ", error.what(), "; the jobs stay where they are, and the next install or qmjobd moves them");
  }
  return EXIT_SUCCESS;
}
