// Turns Windows Installer packages into packages of ours, and adds them to the package list.
#pragma once

#include <string>

#include "winharvest/base/architecture.h"
#include "winharvest/base/progress.h"

/// One package, or all those of a directory: inside self-extracting programs, plain, and compressed, in that order.
/// False if one was damaged or could not be written, which has been reported; the others are still done.
bool CreatePackageForMsiFileOrDir(Progress progress, const std::string& path, const std::string& packageDirectory,
                                  const Architecture& architecture);
