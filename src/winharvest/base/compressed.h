// Cabinets, and the compressed single files of installation media.
//
// A file appears under its name only once it is whole, with the times of what it came from. Damaged input is an
// answer; a file that cannot be written is thrown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

/// Says where a member of a cabinet goes, or nothing to leave it out.
using MemberPlacer = std::function<std::optional<std::string>(std::string_view member)>;

/// False if the cabinet, or a member that was wanted, cannot be read. A set of cabinets is expanded as a whole
/// through its first one, and the others add nothing.
bool expandCabinet(std::string_view cabinet, const MemberPlacer& place);

/// Expands every member into the one directory, under its trailing name in lower case.
bool DecompressCabFile(std::string_view cabinet, std::string_view destination);

/// Expands all cabinets of a directory in that way, but for the side-by-side assemblies, and prints a dot for each.
void DecompressCabFiles(std::string_view source, std::string_view destination);

inline constexpr std::string_view kAssemblyCabinet = "asms01.cab";

/// Finds a file under its plain or a compressed name, and expands or copies it into the target directory under its
/// plain name in lower case. Returns that path.
std::optional<std::string> FExtractCompressedFile(std::string_view sourceDirectory, std::string_view name,
                                                  std::string_view targetDirectory);
