// What an installation's programs and libraries are, as the links in bin/, sbin/, lib/ and libexec/ show them: each
// leads into a folder of releases/, or is a file of the layout before release folders. Install says what it left from
// these alone, never from how far it thinks that it got.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

/// The folders that hold the programs and libraries, in the order of the switch: the programs before the libraries,
/// since in the layout before release folders an old program in bin/ finds its libraries in lib/.
inline constexpr std::string_view kReleaseFolders[] = {"bin", "sbin", "libexec", "lib"};

/// The release that the link leads into: the folder of releases/ that holds the folder that its text names, however
/// the text or the installation's path is spelled. None for a link that leads elsewhere, or for no link.
std::optional<std::string> releaseOf(const std::filesystem::path& link, const std::filesystem::path& home);

/// The releases that a program or library of the installation leads into.
std::set<std::string> releasesInUse(const std::filesystem::path& home);

/// Whether every program and library leads into the release.
bool isAllOf(const std::filesystem::path& home, std::string_view release);

/// "the programs and libraries of HOME are all of the new release ID", or, where they are of several, which of each:
/// "... are of two kinds: of the new release ID, bin/qmsh, lib/libqmtiming.so.0; of release OLD, sbin/build-job".
std::string whatTheLinksShow(const std::filesystem::path& home, std::string_view newRelease);
