// The command line of contentload.
#pragma once

#include <string>

#include "jobtools/contentload/master_list.h"

struct LoadSettings {
  std::string database;
  /// The script is printed only if this is set.
  std::string fileWriter;
  std::string requirementFinder;
  std::string root;
  std::string lister;
  std::string listerConfiguration;
  std::string architecture;
  int baseDentry = 0;
  int familyId = -1;
  int jobId = -1;
  bool jobData = true;

  int baseOr(std::int64_t dentry) const { return baseDentry > 0 ? baseDentry : static_cast<int>(dentry); }
};

/// Reads and checks the options, and gives the seeds: the operands or else the triple input.
masterlist_type build_master_list(int argc, char** argv, LoadSettings& settings);
