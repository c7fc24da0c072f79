// The switch from one release to the next: each copy that install has made beside its place is renamed over it, file
// by file, so that every program of either release always starts with the libraries of its own.
//
// Install copies a release whole before anything is renamed: the programs and libraries into releases/ID, with links
// into it in a copy of bin/, sbin/, lib/ and libexec/ each, and every other file of the stage into a copy beside its
// place. The copy of FOLDER is FOLDER/.install-ID. Only this process renames, so once it stops nothing more changes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

/// What the name of a copy begins with, before its release's, which begins with a digit.
inline constexpr std::string_view kCopyPrefix = ".install-";

struct ReleaseSwitch {
  std::filesystem::path home;
  std::filesystem::path stage;
  std::string release;

  std::filesystem::path releaseFolder() const { return home / "releases" / release; }
  std::filesystem::path copyOf(const std::filesystem::path& folder) const {
    return home / folder / (std::string(kCopyPrefix) + release);
  }
};

/// Why the switch stopped where it did: a step that failed, with the system's words, or a reason given by `stop`.
struct SwitchStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The folders of the stage that install copies, relative to it, in the order in which they are switched: every other
/// folder but etc/, then the programs, then the libraries.
std::vector<std::filesystem::path> foldersToSwitch(const std::filesystem::path& stage);

/// Why nothing more may change, if anything: asked before each change.
using StopReason = std::function<std::optional<std::string>()>;

/// Renames every copy over its place, and removes what an older release left in bin/, sbin/, lib/ and libexec/ that
/// this one lacks. `stop` is asked before each change, and where it gives a reason, nothing more is changed and
/// SwitchStopped carries the reason; so too where a change fails.
void switchRelease(const ReleaseSwitch& release, const StopReason& stop);

/// Once the installation is whole, removes every release but those kept, and what an earlier install that was killed
/// left of its copies, asking `stop` before each file and folder, as the switch does. A file that cannot be removed
/// stops it, named, with the system's words.
void removeOlderReleases(const ReleaseSwitch& release, const std::set<std::string>& kept, const StopReason& stop);

/// Removes the copies and the release folder that install made, where the switch did not begin, and releases/ too
/// where install made that.
void removeCopies(const ReleaseSwitch& release, bool releasesMade);
