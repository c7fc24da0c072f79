// One run for one job: what was read at its start, and what its steps leave for later ones.
//
// Steps that return a number have failed if it is negative, and have then logged whatever they have to tell.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/job_writer.h"
#include "engine/log.h"
#include "engine/settings.h"
#include "libqmrepo/catalogue/exclusions.h"
#include "libqmrepo/files/file_records.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/recipes/recipes.h"
#include "libqmrepo/sqlite/repo.h"

struct JobRun {
  /// Opens the repository, reads the job and checks its owner. Throws ToolFailure.
  JobRun(const FillSettings& commandLine, Log logger, const std::string& program);

  Repo* repo() const { return repository.get(); }
  int familyID() const { return recipe.getFamilyID(); }
  const std::string& architecture() const { return baseFile.packageArchitecture; }

  /// Of the family's dentries with exactly this path, the one that fits the base file best.
  std::optional<int> resolve(const std::string& path) const;
  /// Nothing if there is no such dentry, or it cannot be read.
  std::optional<QMFileInfo> fileWithID(int id) const;
  /// Throws ToolFailure, with the status Software, if the family's platform cannot be told.
  bool isWindowsFamily() const;

  const FillSettings& settings;
  const Log log;
  const std::unique_ptr<Repo> repository;
  const QMJobInfo job;
  const QMRecipeInfo recipe;
  /// Those of the family that hold for the base file's architecture.
  const std::vector<QMExclusion> exclusions;
  /// The recipe's base object, as a rule a kernel.
  const QMFileInfo baseFile;

  JobWriter contents;
  /// Applications are added together, after the last instruction.
  std::vector<int> applicationQueue;
  /// What contentload has printed: commands to be run once the files are written.
  std::vector<std::string> scriptLines;

 private:
  /// What is read before the run can begin, each read from what the ones before it found.
  struct Start;
  JobRun(const FillSettings& commandLine, Log logger, Start start);
};

/// The record of a dentry that ought to exist, or else the complaint.
struct FileRecord {
  std::optional<QMFileInfo> file = std::nullopt;
  std::string complaint = {};
};
FileRecord readFileRecord(Repo* repo, int id);
