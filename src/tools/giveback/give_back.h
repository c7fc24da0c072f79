// giveback ROOT UID GID gives the installation's user what an earlier release's root left in the installation below
// ROOT and in its QMboot. Root's install runs it from the stage with the root that it resolved, before it becomes that
// user, whose ids it names, so that an installation that is another's by now is refused.
//
// The owner may change any folder of theirs while root works there, and put a link or another folder in the place of a
// path that root looked at. So it opens the installation from / one folder at a time without following a link, reads
// whose it is from what it opened (installation::openedBelow), and from there goes only by descriptors: each entry is
// looked at relative to the folder that holds it, opened without following a link, looked at again through what was
// opened, and changed through that. It stays on the mount of the folder that it starts from, enters a QMboot of root's
// only on the root's own mount, and gives only folders and regular files with one link: a device, a FIFO or a socket
// gives more than its contents, and another link or another mount may lie outside the installation. Those stay root's,
// and are named, a mount whoever's its top is; a symbolic link stays root's unnamed, since its owner gives nobody a
// right, and the folder that holds it is the user's.
//
// It prints what install says it gave ("8 files", "1 file", "0 files") on a line, and where anything stays root's, a
// second line that names each ("…/dev/vda (a block device), …/var/linked (a file with 2 links)").
#pragma once

int giveBack(int argc, char** argv);
