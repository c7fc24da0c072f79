// The command line of velkaqm.
#pragma once

#include <optional>
#include <string>

#include "common/paths.h"
#include "common/text.h"

struct VelkaRequest {
  enum class Mode { Apply, Modules, Exclusions, Packages, Conflicts };

  /// The family as messages name it.
  std::string family() const { return text::cat(*familyName, ' ', *familyVersion, ' ', *familyArch); }

  Mode mode = Mode::Apply;
  std::string user;
  std::string database = paths::repository();
  std::optional<std::string> familyName;
  std::optional<std::string> familyVersion;
  std::optional<std::string> familyArch;
  std::optional<std::string> moduleFile;
  int verbosity = 0;
  bool longFormat = false;
};

/// Nothing if help was asked for, and given. Throws ToolFailure for a faulty option.
std::optional<VelkaRequest> parseVelkaRequest(int argc, char** argv);
