// Job queues of the installation's key that another user made, as only root may make them, for the tests of whoever
// must refuse them.
#pragma once

#include <sys/types.h>

/// A user id that no account of this machine has.
uid_t strangerId();

/// The queue of the installation's key, made by the user with the mode, or -1.
int jobQueueMadeBy(uid_t user, int mode);
