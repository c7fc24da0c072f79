/*
 * Turns the command words into options, runs the one job they select and maps its outcome to an
 * exit status. runHarvester runs the unit tests, parses the words and hands the options to runJob,
 * whose chain of conditions takes the first job that matches. If no special job matches, translate
 * builds a Medium and chooses between the .NET package, an update file and the whole medium.
 * Failures come back in two ways, as false from a job or as an exception, and both meet at the end
 * of runHarvester.
 */
#include "winharvest/harvester.h"

#include "winharvest/base/compressed.h"
#include "winharvest/inf/registry_packaging.h"
#include "winharvest/inf/source_transform.h"
#include "winharvest/media/fixed_packages.h"
#include "winharvest/media/source_paths.h"
#include "winharvest/media/translation.h"
#include "winharvest/msi/msi_packages.h"
#include "winharvest/options.h"
#include "winharvest/path_lists.h"
#include "winharvest/self_check.h"

namespace {

// Differs from EXIT_FAILURE, so a calling script can tell unusable options from a job that failed.
// Where a system keeps just the low eight bits of a status, it arrives as 255.
constexpr int kUsageStatus = -1;

constexpr std::string_view kUsage =
    "Winharvest: unable to parse options.\n"
    "Use \"--m mediadir --p pkgdir [--skip-translation --i infdir --verbose --update --secpol inf --out file "
    "--msi [msiFile | msiDir] --transform [infFile | infDir] --arch architecture --liveImport --bootPackage "
    "--dotnetPackage --oc ocinfdir --repoget --genrepfile --repfile <filename> --dirsfile <filename>]\". Exiting.\n";

void unpackMedium(const Medium& medium) {
  medium.progress.say(" Decompressing cabinets...\n");
  DecompressCabFiles(medium.architectureDirectory(), medium.packageDirectory);
  medium.progress.say(" Transferring INF files...\n");
  TransferInfFiles(medium.architectureDirectory(), medium.packageDirectory);
  // On AMD64 the package directory receives INF files from two places, first the architecture's
  // own directory and then I386 below the root.
  if (medium.architecture.isAmd64()) TransferInfFiles(joinPath(medium.root, "I386"), medium.packageDirectory);
}

// The two flags act separately. With liveImport and skipTranslation both set, the cabinets are
// still decompressed, but component paths and the .NET package are left out. With skipTranslation
// alone, work starts at the files for PXE boot, which are extracted in every case.
void translateWholeMedium(const OptionData& options, const Medium& medium) {
  if (options.liveImport) {
    // Source and target are the same directory, since a live import finds its cabinets in the
    // package directory and unpacks them in place.
    DecompressCabFiles(medium.packageDirectory, medium.packageDirectory);
  } else if (!options.skipTranslation) {
    unpackMedium(medium);
  }
  if (!options.skipTranslation) {
    medium.progress.say(" Retrieving component paths...\n");
    RetrieveInfSetupPaths(medium, options.liveImport);
    BuildDotnetPackage(medium);
  }
  medium.progress.say(" Retrieving files for PXE boot...\n");
  ExtractAdditionalCustomFiles(medium);
  if (options.bootPackage) {
    medium.progress.say(" Building boot package...\n");
    BuildBootPackage(medium);
  }
  medium.progress.say("Winharvest: translation of ", medium.root, " complete.\n");
}

void translate(const OptionData& options) {
  const Medium medium{options.mediaDirectory, options.packageDirectory, {options.architecture}, {options.verbose}};
  const auto state = [](bool on) { return on ? "ON.\n" : "OFF.\n"; };
  medium.progress.say("Translation options are:\n Media dir:", medium.root, ".\n Package dir:", medium.packageDirectory,
                      ".\n Skip translation:", state(options.skipTranslation), " Update:", state(options.update),
                      " LiveImport:", state(options.liveImport), " BootPackage:", state(options.bootPackage));
  // The .NET package takes precedence: if update is set as well, the update file is not
  // transferred in this run.
  if (options.dotnetPackage) {
    medium.progress.say(" Building .NET FX package.\n");
    BuildDotnetPackage(medium);
  } else if (options.update) {
    medium.progress.say(" Transferring update file...\n");
    CreatePackageForUpdateFile(medium);
  } else {
    translateWholeMedium(options, medium);
  }
}

/// False after a failure that the job has reported and outlived.
bool runJob(const OptionData& options) {
  const Progress progress{options.verbose};
  const Architecture architecture{options.architecture};
  const ReferenceLists references{architecture, options.repFile, options.dirsFile};
  const std::string& output = options.outputFile;
  if (!architecture.word.empty()) progress.say(" Architecture is: ", architecture.word, ".\n");

  // All four values must be present. If one is missing, the flag is passed over without a message
  // and the chain goes on, down to translate if nothing else matches. The order of the branches is
  // their precedence: with both infDirectory and msiPath set, only the INF directory is processed.
  if (options.generateRepFile && !options.mediaDirectory.empty() && !options.packageDirectory.empty() &&
      !output.empty()) {
    progress.say("Base .rep file:", options.mediaDirectory, ".\nTarget .rep file:", options.packageDirectory,
                 ".\nOutput file path:", output, ".\n");
    // For this job the media and package options hold the paths of two .rep files, not of
    // directories.
    IntersectFilePaths(references, options.mediaDirectory, options.packageDirectory, output);
  } else if (!options.infDirectory.empty()) {
    progress.say(" Inf dir:", options.infDirectory, ".\n");
    return ProcessPackageRegistryEntries(progress, options.infDirectory, architecture);
  } else if (!options.repogetPath.empty()) {
    progress.say(" Getrepofiles path:", options.repogetPath, ".\n Output file path:", output, ".\n");
    ProcessLCRepoFile(references, options.repogetPath, output);
  } else if (!options.ocInfDirectory.empty()) {
    progress.say(" OC Inf dir:", options.ocInfDirectory, ".\n");
    ProcessOcInfEntries(options.ocInfDirectory, architecture);
  } else if (!options.securityPolicy.empty()) {
    progress.say(" Sec File:", options.securityPolicy, ".\n");
    return ProcessSecurityPolicyINF(options.securityPolicy, output, architecture);
  } else if (!options.msiPath.empty()) {
    progress.say(" Msi Path:", options.msiPath, ".\n Package dir:", options.packageDirectory, ".\n");
    return CreatePackageForMsiFileOrDir(progress, options.msiPath, options.packageDirectory, architecture);
  } else if (!options.transformPath.empty()) {
    progress.say(" Transform ", options.transformPath, " to ", output, ".\n");
    TransformSourcePathsForInfFileOrDir(options.transformPath, output, architecture);
  } else {
    translate(options);
  }
  // Jobs that do not return a result above end here, so they can signal a failure only by
  // throwing.
  return true;
}

}  // namespace

int runHarvester(const std::vector<std::string>& words) {
  // A failed unit test is printed but neither stops the run nor changes the exit status.
  if (!FRunUnitTests()) print("Winharvest: unit tests failed.\n");
  const auto options = FParseOptions(words);
  if (!options) {
    print(kUsage);
    return kUsageStatus;
  }
  try {
    const bool succeeded = runJob(*options);
    // Output may sit in a buffer until now, so a full disk or a closed pipe can first show up
    // here. Flushing inside the try block turns that into a reported failure instead of a success
    // status.
    if (!std::cout.flush()) throw std::runtime_error("cannot write to standard output");
    return succeeded ? EXIT_SUCCESS : EXIT_FAILURE;
  } catch (const std::exception& error) {
    reportFailure(error.what());
    return EXIT_FAILURE;
  }
}
