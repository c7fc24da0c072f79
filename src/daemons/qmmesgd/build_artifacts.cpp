/*
 * Removes the installation files of one job's machine and reports the outcome as a line of text.
 * cleanupBuildArtifacts wraps cleanUp, which follows the job to its recipe, family and platform to
 * learn the operating system, and to its machine for the id and MAC address. The operating system
 * decides between an autoinstall file and a folder named after the MAC address, and removeEntry
 * deletes it only if it exists with the expected type.
 */
#include "daemons/qmmesgd/build_artifacts.h"

#include <cstdlib>
#include <filesystem>

#include "daemons/qmmesgd/handler.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/machines/machines.h"
#include "libqmrepo/platforms/platforms.h"
#include "libqmrepo/recipes/recipes.h"
#include "libqmrepo/record/loaded.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "cleanupBuildArtifacts - ";
// Only the platforms directly below these two nodes have generated files.
constexpr int kLinuxNode = 2;
constexpr int kWindowsNode = 3;

/// Empty for a release that has none.
std::string autoinstallFile(const std::string& os, int machineID) {
  // Machine 12 with SLES11.0_sp1 gives autoinst-sles11sp1-12.php. An SLES release not named here
  // gives an empty name, which removeEntry answers as nothing to do.
  if (os == "SLES11.0_sp1") return text::cat("autoinst-sles11sp1-", machineID, ".php");
  if (os == "SLES10.0_sp3") return text::cat("autoinst-sles10sp3-", machineID, ".php");
  return {};
}

/// Any other name could stand for the base directory itself, or for something outside it.
bool isEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string removeEntry(const fs::path& base, const std::string& name, fs::file_type type) {
  const fs::path path = base.lexically_normal() / name;
  std::error_code error;
  // The name is checked first, so an empty one never reaches the removal. A missing entry, or one
  // of the other type, counts as success, so a repeated request does no harm.
  if (!isEntryName(name) || fs::status(path, error).type() != type) {
    return text::cat("No such ", type == fs::file_type::directory ? "directory " : "file ", path.string(),
                     " - noop - success");
  }
  // With the error code passed in, a removal that fails is told in the text and does not throw, so
  // the caller's result stays 0.
  fs::remove_all(path, error);
  return error ? " - failure" : "success";
}

std::string cleanUp(Repo* repo, int jobID) {
  if (!repo) throw QMClassException("Invalid repo pointer that should be valid non-NULL value.");
  const auto job = loaded<QMJobInfo>(repo, jobID);
  const auto recipe = loaded<QMRecipeInfo>(repo, job.getRecipeID());
  const auto machine = loaded<QMMachineInfo>(repo, job.getMachineID());
  const std::string os = loaded<QMFamily>(repo, recipe.getFamilyID()).getOS();
  const int parentNode = loaded<QMPlatformGraph>(repo, os).getParentID();
  const std::string mac = machine.getHWAddr();

  const char* base = std::getenv("KTR_BASIC_DIRPATH");
  if (!base) throw QMClassException("Env variable KTR_BASIC_DIRPATH is not set.");
  logLine(kPrefix, "jobId = ", jobID, ", machineId = ", machine.getID(), ", recipeId =  ", recipe.getID(),
          ", HW Addr =  ", mac, ", OS =  ", os, ", Label = ", parentNode, ", PXE HW Addr = ", dashed(mac));

  // Platforms below any other node have nothing to remove, and that is a success too.
  if (parentNode != kLinuxNode && parentNode != kWindowsNode) return "success";
  if (os.starts_with("SLES")) return removeEntry(base, autoinstallFile(os, machine.getID()), fs::file_type::regular);
  return removeEntry(base, dashed(mac), fs::file_type::directory);
}

}  // namespace

int cleanupBuildArtifacts(Repo* repo, int jobID, std::string& report) {
  const int result = reportingErrors(report, [&] {
    report = cleanUp(repo, jobID);
    return 0;
  });
  // Added after the steps have run, so that reports of errors carry the prefix as well.
  report.insert(0, kPrefix);
  return result;
}
