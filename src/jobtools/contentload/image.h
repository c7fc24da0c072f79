// What a run has placed in the image so far: as known paths, as lines of the script and as rows for the job.
//
// The rows are gathered and written in one transaction, so that the repository is locked only for that moment.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "jobtools/contentload/settings.h"
#include "jobtools/jobcontent/leading_directories.h"

using known_in_rootfs_type = std::set<std::string>;

class Image : private LeadingDirectoryWalk {
 public:
  /// Ends the tool if the job's highest sequence number cannot be read.
  Image(const LoadSettings& settings, Repo* repo);

  bool already_seen(const std::string& path) const;
  void remember(const std::string& path) { known_.insert(path); }

  /// Prints the entry's line and notes its row.
  void add(const std::string& path, std::int64_t dentry);
  void build_leading_directories(const std::string& path, std::int64_t dentry = 0) {
    buildLeadingDirectories(path, dentry);
  }
  /// For an init script, prints the command that links it into run level 3.
  void create_special_symlink(const std::string& path);

  /// Adds the noted rows to the job; false, with messages, if they could not be.
  bool writeJobContents();

 private:
  struct Row {
    std::string path;
    int dentry;
  };

  void report(Step step, const std::string& subject, const std::string& detail) override;
  bool isDirectoryKnown(const std::string& directory) override { return already_seen(directory); }
  const QMFileInfo* choose(const std::vector<QMFileInfo>& rows, int family) const override;
  void place(const std::string& directory, const QMFileInfo& row) override;
  /// Only the lines that the file writer reads can make one. Without them, the job's script makes it.
  bool canMake() const override { return !settings_.fileWriter.empty(); }
  bool make(const std::string& directory) override;

  bool passesStoredLink(std::string path) const;

  const LoadSettings& settings_;
  Repo* repo_;
  int sequence_ = 0;
  known_in_rootfs_type known_;
  std::vector<Row> rows_;
};
