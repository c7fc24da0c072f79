// The files and kernels from which recipes are made.
#pragma once

#include "shell/catalogue/lookups.h"

/// An id that no file has is a failure.
FileRecord getFileInfo(ShellSession& session, int fileId);

/// If the family's kernels cannot be fetched, that is reported and the answer is no.
bool isKernelOfFamily(ShellSession& session, int familyId, int fileId);
