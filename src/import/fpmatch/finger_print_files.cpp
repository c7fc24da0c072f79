/*
 * Tries the files of the fingerprint directory one after another against the import directory, and
 * writes the name of the first family that matches to the output file. A file that cannot be
 * loaded draws a warning and the search goes on. If nothing matches, the run ends with ToolFailure
 * and the output file is not written.
 */
#include "import/fpmatch/finger_print_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/files.h"
#include "import/fpmatch/fingerprint.h"

namespace fs = std::filesystem;

OptionTable FingerPrintFiles::toolOptions() {
  return {
      {"importdir", "i", "directory containing OS", "DIR", option::directory(importDir_)},
      {"fpDir", "", "name of directory containing finger print data files", "DIRNAME", option::directory(fpDir_),
       OptionUse::Required},
      {"fpoutfile", "", "name of output file containing Family and Platform information", "FILENAME",
       [this](auto&, const std::string& path) { handleFpOutFile(path); }, OptionUse::Required},
  };
}

int FingerPrintFiles::work() {
  std::error_code error;
  const fs::directory_iterator entries(fpDir_, error);
  if (error) throw ToolFailure("Error: No files found in fingerprint directory");

  for (const fs::directory_entry& entry : entries) {
    // The status is that of the entry itself, so a link is not skipped here, even if it leads to a
    // directory.
    if (fs::is_directory(entry.symlink_status(error))) continue;
    const auto document = loadFingerprintFile(entry.path(), logger());
    if (!document) {
      logger().warning(text::cat("Warning: Could not read fingerprint data file.", entry.path().native(), "'."));
    } else if (const auto family = matchFingerprint(*document, importDir_, logger())) {
      // The iterator's order is unspecified, so if several files match, it is not fixed which one
      // wins.
      writeResult(*family);
      return EXIT_OK;
    }
  }
  throw ToolFailure("Error: Family not supported. ");
}

void FingerPrintFiles::handleFpOutFile(const std::string& path) {
  // Opening for reading needs the file to exist already, and leaves its contents alone until
  // writeResult().
  if (!std::ifstream(path)) throw ToolFailure(kExceptionHeading, "Failed to open output file '", path, "'.");
  fpOutFile_ = path;
}

void FingerPrintFiles::writeResult(const std::string& family) const {
  try {
    writeFile(fpOutFile_, family);
  } catch (const std::system_error& error) {
    throw ToolFailure("Error: Failed to write output file '", fpOutFile_, "' (reason: ", error.code().message(), ").");
  }
}
