// movejobqueue moves the jobs of the installation's job queue from root, who made it, to the installation's user, in
// two halves that run as each: `movejobqueue take`, as root, gives root's queue of the key to the user, who may then
// read it and remove it; `movejobqueue make`, as the user, keeps its jobs in var/qmjobd.moving, written and synced,
// removes it, makes the user's queue, puts the jobs on it and removes the file (job_queue::endMove); where the queue
// has no room for them all, the file keeps them for the user's qmjobd.
//
// qmjobd takes only a queue that its own user made, and who made a queue is the one thing about it that nobody can
// change, so the making must run as the user. Root touches nothing in the installation's folder. Killed at any moment,
// the move leaves its jobs on root's queue or in the file, and the next make, or the user's qmjobd as it starts, goes
// on from there: every job reaches the user's queue, or the list of the daemon that takes it up, once.
#pragma once

int moveJobQueue(int argc, char** argv);
