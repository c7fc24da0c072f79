// symtreepack writes, for each subset of a family's files, an archive of symbolic links into the mounted repository.
#pragma once

int symtreepack(int argc, char** argv);
