// What jobfill's command line says.
#pragma once

#include <string>
#include <vector>

#include "common/options/option_table.h"
#include "common/paths.h"

struct FillSettings {
  /// The options that fill this object.
  OptionTable options();

  std::string database = paths::repository();
  int jobID = -1;
  bool output = false;
  /// If empty, the script is its bare list.
  std::string storegetfile = paths::installed("libexec/storegetfile");
  /// The image's root, in shell syntax.
  std::string prefix = "${root}";
  std::string libdirs;
  /// The lines of the --envseed file.
  std::vector<std::string> seedLines;
  std::string discover;
  std::vector<std::string> postops;
  bool packagedep = false;
};
