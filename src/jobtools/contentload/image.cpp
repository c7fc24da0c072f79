#include "jobtools/contentload/image.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "common/options/tool.h"
#include "jobtools/jobcontent/image_script.h"
#include "jobtools/jobcontent/stored_paths.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/job_contents.h"
#include "libqmrepo/sqlite/write_bursts.h"

using tool::say;
using tool::trace;

namespace {

constexpr char kRunLevelDirectory[] = "/etc/rc.d/rc3.d/";

}  // namespace

Image::Image(const LoadSettings& settings, Repo* repo)
    : LeadingDirectoryWalk(repo, kAllFamilies, settings.familyId), settings_(settings), repo_(repo) {
  std::vector<int> highest;
  std::string error;
  if (getLastSequenceNumberForJob(repo, settings.jobId, highest, error) < 0) {
    tool::fail(tool::name, ": Failed to get starting sequence number for job ", settings.jobId, ".");
  }
  if (!highest.empty()) sequence_ = highest.front();
}

bool Image::already_seen(const std::string& path) const {
  if (!known_.contains(path)) return false;
  trace(2, "name ", path, " ignored, already seen.");
  return true;
}

void Image::add(const std::string& path, std::int64_t dentry) {
  if (!settings_.fileWriter.empty()) std::cout << dentryLine(dentry, path) << '\n';
  if (settings_.jobData) rows_.push_back({path, static_cast<int>(dentry)});
}

void Image::create_special_symlink(const std::string& path) {
  const std::string_view script = lastComponent(path);
  if (path.find("etc/rc.d/init.d") == std::string::npos || script == "functions") return;
  build_leading_directories(kRunLevelDirectory);
  const std::string name = text::cat(kRunLevelDirectory, '/', script);
  const auto command = image_script::linkCommand(path, settings_.root, name);
  // ln would follow a link of the image onto the host.
  if (!command || passesStoredLink(canonicalize_path(name))) {
    return say(tool::name, ": cannot safely link '", qm_path_to_url_or_exit(path), "' into ", kRunLevelDirectory);
  }
  std::cout << *command << '\n';
  trace(2, "Creating special symlink ", image_script::joinPath(settings_.root, name), " -> ", path);
}

bool Image::passesStoredLink(std::string path) const {
  for (; !path.empty(); path.erase(path.rfind('/'))) {
    std::vector<QMFileInfo> rows;
    std::string error;
    if (findFilesByExactName(repo_, path, settings_.familyId, rows, error) < 0) return true;
    if (std::ranges::any_of(rows, [](const QMFileInfo& row) { return !row.symlinkName.empty(); })) return true;
  }
  return false;
}

bool Image::writeJobContents() {
  if (rows_.empty()) return true;
  bool complete = true;
  std::string error;
  try {
    WriteBursts burst(repo_);
    for (const Row& row : std::exchange(rows_, {})) {
      burst.enter();
      sequence_ = sequenceAfter(settings_.jobId, sequence_);
      if (addFileToJobContents(repo_, settings_.jobId, row.dentry, sequence_, error) >= 0) continue;
      say(tool::name, ": failed to add '", qm_path_to_url_or_exit(row.path), "' to job ", settings_.jobId, ".");
      complete = false;
    }
    burst.commit();
  } catch (const QMRepoException& failure) {
    say(tool::name, ": failed to add the files to job ", settings_.jobId, ": ", failure.message());
    return false;
  }
  return complete;
}

void Image::report(Step step, const std::string& subject, const std::string& detail) {
  const std::string shown = image_script::joinPath(settings_.root, subject);
  switch (step) {
    case Step::NoSlash: return trace(1, "directory ", subject, " has no slashes so no directories can be created");
    case Step::DirectlyUnderRoot: return trace(2, "build_leading_dirs: nothing to do for '/'");
    case Step::Starting: return trace(2, "build_leading_dirs_for: ", shown, "\ndirname: ", shown);
    case Step::ParentKnown: return trace(2, "dirname already known: ", shown, " base dirname:", subject);
    case Step::AncestorKnown: return trace(2, "dirname already known: ", subject);
    case Step::LookupFailed:
      return say("Error accessing repository (qmsh findFilesByName) on ", subject, "  error msg: ", detail);
    case Step::NotStored: return trace(1, tool::name, ": failed to find '", subject, "' in repository.");
    case Step::NotInFamily:
      return say(tool::name, ": failed to find '", subject, "' in family ", settings_.familyId, ".");
    case Step::FromFilesFamily:
      return trace(1, tool::name, ": took '", subject, "' from the family of '", detail, "'.");
    case Step::BelowLink:
      return say(tool::name, ": cannot safely make '", subject, "', since a family stores '", detail, "' as a link.");
    case Step::Made: return say(tool::name, ": ", detail);
  }
}

/// The first row of the family decides, even if it is not usable.
const QMFileInfo* Image::choose(const std::vector<QMFileInfo>& rows, int family) const {
  const auto row = std::ranges::find(rows, family, &QMFileInfo::familyID);
  return row == rows.end() || row->fileID <= 0 ? nullptr : &*row;
}

void Image::place(const std::string& directory, const QMFileInfo& row) {
  add(directory, row.fileID);
  remember(directory);
}

bool Image::make(const std::string& directory) {
  const auto command = image_script::directoryCommand(settings_.root, directory);
  if (!command) {
    say(tool::name, ": cannot make '", qm_path_to_url_or_exit(directory), "'.");
    return false;
  }
  std::cout << *command << '\n';
  remember(directory);
  return true;
}
