// What scripts/install holds while it upgrades an installation: the installation itself, against a second install,
// and every job's folder, against the builds.
#pragma once

/// holdbuilds INSTALL LOCK, with the process id of the install that it holds for and install's descriptor of
/// var/install.lock, on which it takes the lock, so that the lock lasts as long as install, and whatever install gives
/// the descriptor to, has it open, even past holdbuilds' end. Once all is held it prints "held N", with
/// N the reading end of a pipe of its own, and keeps it until its standard input ends or install ends, however install
/// ends, and while it waits in a lock too; but not before the last process that opened /proc/PID/fd/N for writing, as
/// install's renames do, has closed it. It writes nothing more, so its output ends when it does. Each folder takes a
/// descriptor, so where the limit of open files is too low for them all, helpers, processes of its own, hold some; they
/// end with holdbuilds, and holdbuilds, saying so, with any of them, since builds of its jobs may then start.
int holdBuilds(int argc, char** argv);
