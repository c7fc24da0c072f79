// The registry that a directory of INF files would create, and what is written from it.
#pragma once

#include "winharvest/inf/optional_components.h"

/// The section of the setup lists, and of txtsetup.inf, that names the INF files of a fresh system's hives.
inline constexpr std::string_view kHiveInfsSection = "HiveInfs.Fresh";

/// Patches the hive files in the directory, and writes regdll.bat and qmn.dat there. False if a hive could not be
/// patched, which has been reported.
bool ProcessPackageRegistryEntries(Progress progress, const std::string& directory, const Architecture& architecture);

/// Writes regpaths.xml and regpaths.dat, and returns the services.
ComponentList ProcessPackageServiceEntries(Progress progress, InfDirectory& infs);

/// Writes the registry access lists of a security template; to standard output if `output` is empty or "-". False if
/// the output could not be written, which has been reported.
bool ProcessSecurityPolicyINF(const std::string& securityTemplate, const std::string& output,
                              const Architecture& architecture);
