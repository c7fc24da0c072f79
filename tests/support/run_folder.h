// A temporary folder of a test program's own, in which everything that it and what it starts make for a while lies,
// so that one removal takes it all, however the program ends: an interrupted test ends without its destructors, and
// would leave what its temporary files and folders hold.
#pragma once

/// Makes a folder of this program's own in the temporary folder (TMPDIR, or /tmp) and names it TMPDIR for the program
/// and what it starts. The process that made it removes it at its normal end. A test program run again, as under sudo
/// or in namespaces of its own, makes its own inside it and removes that itself, so that nothing of root's is left
/// where its user cannot remove it. Others may pass through it, as through the machine's temporary folder, to what a
/// test gives them.
void takeATemporaryFolderOfItsOwn();

/// Removes it, in the process that made it alone: a child that runs the program's code, as one forked before its exec,
/// leaves it. Safe in a signal handler, and bounded: a test run again as root may still be removing its own folder
/// inside, which its user cannot.
void removeItsTemporaryFolder();
