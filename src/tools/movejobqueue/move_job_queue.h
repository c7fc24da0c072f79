// movejobqueue moves the jobs of the installation's job queue from the user who made it to another, in two halves that
// run as each: `movejobqueue take` removes the queue that its caller made and writes its messages to standard output;
// `movejobqueue make`, as the other user, makes the queue of the key anew with the messages that it reads.
//
// Root's install runs it, from the stage, before it becomes the installation's user: qmjobd takes only a queue that its
// own user made, and who made a queue is the one thing about it that nobody can change. So the making must run as the
// user, and neither half touches the installation's folder.
//
// Between the halves, take writes nothing where its caller made no queue of the key; otherwise the number of messages
// on a line, then each message on a line of its own: its platform in decimal, a blank, and its body in hexadecimal.
#pragma once

int moveJobQueue(int argc, char** argv);
