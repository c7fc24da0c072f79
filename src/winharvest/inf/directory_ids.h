// The numbers by which INF files name directories. Paths are relative to the system drive unless said otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "winharvest/base/architecture.h"

/// The ids that the harvester places files by.
std::optional<std::string_view> LookupStandardDirId(std::int32_t id);

/// Those, and the rarer ones that Windows also defines.
std::optional<std::string_view> LookupSystemDirId(std::int32_t id);

/// An id that the setup program of one particular INF file defines, if it stands for a directory on the drive.
std::optional<std::string_view> LookupCustomDirId(std::string_view infName, std::int32_t id);

/// All ids of that kind, as full paths with "/", or as the architecture's directory on the medium.
std::map<std::int32_t, std::string> customDirIds(std::string_view infName, const Architecture& architecture);
