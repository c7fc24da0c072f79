// What scripts/install holds while it upgrades an installation: the installation itself, against a second install,
// and every job's folder, against the builds.
#pragma once

/// holdbuilds LOCK, with install's descriptor of var/install.lock, on which it takes the lock, so that the lock lasts
/// as long as install, and whatever install gives the descriptor to, has it open, even past holdbuilds' end. It takes
/// the installation's gate first, var/install.gate, so that no build that starts meanwhile passes it, and names the
/// builds that it waits for. Once all is held it prints "held", and keeps it until nobody reads its standard output
/// any more, however install and what install started end, while it waits in a lock too. It writes nothing more, so
/// its output ends when it does. Each folder takes a descriptor, so where the limit of open files is too low for them
/// all, helpers, processes of its own, hold some; they end with holdbuilds, and holdbuilds, saying so, with any of
/// them, since builds of its jobs may then start.
///
/// holdbuilds --make makes the gate and the lock where they are missing, for the installation's user whoever runs it,
/// and says why where the user who runs it may not open them.
int holdBuilds(int argc, char** argv);
