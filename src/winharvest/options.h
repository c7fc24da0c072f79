// The harvester's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct OptionData {
  /// With `generateRepFile`, these two are the base list and the target list.
  std::string mediaDirectory;
  std::string packageDirectory;
  std::string infDirectory;
  std::string securityPolicy;
  std::string outputFile;
  std::string repogetPath;
  std::string msiPath;
  std::string transformPath;
  std::string architecture = "i386";
  std::string ocInfDirectory;
  std::string repFile;
  std::string dirsFile;
  bool skipTranslation = false;
  bool update = false;
  bool verbose = false;
  bool liveImport = false;
  bool bootPackage = false;
  bool dotnetPackage = false;
  bool generateRepFile = false;
};

/// Reads the words after the program's name, up to the first that is no option. Nothing unless they name a whole job.
std::optional<OptionData> FParseOptions(const std::vector<std::string>& words);
