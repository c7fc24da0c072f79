/*
 * Finds an unused uid, and has a forked child, switched to the given user, create a queue that
 * outlives it.
 */
#include "support/job_queue.h"

#include <pwd.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/paths.h"

uid_t strangerId() {
  uid_t stranger = 61717;
  while (::getpwuid(stranger) != nullptr) ++stranger;
  return stranger;
}

int jobQueueMadeBy(uid_t user, int mode) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group changes first: once the uid is no longer root's, setresgid would be refused.
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(1);
    ::_exit(::msgget(paths::jobQueueKey(), IPC_CREAT | IPC_EXCL | mode) >= 0 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ::msgget(paths::jobQueueKey(), 0) : -1;
}
