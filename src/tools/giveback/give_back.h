// giveback ROOT UID GID gives the installation's user what an earlier release's root left in the installation below
// ROOT and in its QMboot. Root's install runs it from the stage with the root that it resolved, before it becomes that
// user, whose ids it names, so that an installation that is another's by now is refused.
//
// The owner may change any folder of theirs while root works there, and put a link or another folder in the place of a
// path that root looked at. So it opens the installation from / one folder at a time without following a link, reads
// whose it is from what it opened (installation::openedBelow), and from there goes only by descriptors: each entry is
// looked at relative to the folder that holds it, opened without following a link, looked at again through what was
// opened, and changed through that. A folder is given once what is in it has been, so that its entries cannot be
// changed by the user while they are looked at. It stays on the mount of the folder that it starts from, enters a
// QMboot of root's only on the root's own mount, and gives only folders and regular files with one link: a device, a
// FIFO or a socket gives more than its contents, and another link or another mount may lie outside the installation.
// Those stay root's, and are named, a mount whoever's its top is, and so does a file or folder that is immutable or
// append-only, which the kernel keeps from a change of owner too; a symbolic link stays root's unnamed, since its owner
// gives nobody a right, and the folder that holds it is the user's. A device of root's would stay open to whoever may
// open it, the user too where its mode lets others: one in a job's image (var/jobs/N/root), which a build of an older
// release made as root, is removed, since the job's next build makes it again, whoever that build gave it to from the
// entry (only root makes a device); so is the name here of any device with other links, which stay as they are, since
// one may lie outside; and any other is named, to be removed, and made root's and open to root alone.
//
// It prints what install says it gave ("8 files", "1 file", "0 files") on a line; where anything stays root's or was
// removed, a second line that names each that stays ("…/var/null (a character device, open to root alone: rm it),
// …/var/linked (a file with 2 links)"), empty where none does; a third that names each image that devices were removed
// from, with how many ("…/var/jobs/7/root (2 devices)"); and a fourth that names each device with other links whose
// name was removed ("…/var/closed/zero (a character device with 2 links)"). A line is left out where it and all after
// it would be empty. What was done is printed also where the walk fails later, since it stays done.
#pragma once

int giveBack(int argc, char** argv);
