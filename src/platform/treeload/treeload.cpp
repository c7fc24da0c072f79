#include "platform/treeload/treeload.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "common/held_signals.h"
#include "common/options/tool.h"
#include "libqmcgen/path_names.h"
#include "libqmrepo/attributes/summaries.h"
#include "libqmrepo/catalogue/kernels.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/platforms/platforms.h"
#include "libqmrepo/sqlite/lock_wait.h"
#include "libqmrepo/sqlite/transaction.h"
#include "platform/treeload/listing.h"
#include "toolkit/import_records.h"
#include "toolkit/repository_tool.h"
#include "toolkit/tree_store.h"

namespace {

constexpr char kUsage[] = R"(
Stores a directory tree, or the listed part of one, as one package of a family, and prints the family's id.

Where [OPTIONS] can be:
 --db=DATABASE_NAME
 --family=NAME
 --family-version=VERSION
 --arch=ARCH
 --os=PLATFORM
 --package=NAME
 --package-version=VERSION
 --root=DIRECTORY_NAME
 --filelist=INPUT_FILENAME
 --help

All but --db and --filelist are required. --filelist names the paths to store, one a line, as dpkg -L prints them:
a file that has been moved aside is stored where it lies, and a path that is not there is named and left out.
)";

/// The status of a run whose package is stored, but not told on standard output: 1 says that nothing is.
constexpr int kStoredUntold = 2;
/// How long the family's id waits for a reader who takes nothing, once a signal has come: whoever sent it wants the run
/// to end. Without a signal the id waits as long as its reader lives.
constexpr std::chrono::seconds kPatienceAfterASignal{2};

constexpr char kDistribution[] = "Base";
constexpr char kRelease[] = "1";

struct TreeOptions : OptionData {
  OptionTable table() {
    const auto required = [](const char* name, const char* argument, OptionHandler handler) {
      return OptionRow{name, "", "", argument, std::move(handler), OptionUse::Required};
    };
    return {
        dbOption(),
        required("family", "NAME", option::nonEmpty(familyName)),
        required("family-version", "V", option::nonEmpty(familyVersion)),
        required("arch", "ARCH", option::nonEmpty(familyArch)),
        required("os", "NODE", option::nonEmpty(os)),
        required("package", "NAME", option::nonEmpty(package)),
        required("package-version", "V", option::nonEmpty(packageVersion)),
        required("root", "DIR", option::directory(root)),
        {"filelist", "", "", "FILE", option::nonEmpty(fileList)},
        helpOption(kUsage),
    };
  }

  std::string os;
  std::string package;
  std::string packageVersion;
  std::string root;
  std::string fileList;
};

Listing listPackage(const TreeOptions& options) {
  if (options.fileList.empty()) return listTree(options.root);
  FileList list = readFileList(options.root, options.fileList);
  std::cerr << describeMissing(options.package, list.missing);
  return std::move(list.listing);
}

QMFamily prepareFamily(Repo* repo, const TreeOptions& options) {
  if (!QMPlatformGraph(repo, options.os).isUpToDate()) {
    throw ToolFailure("--os must name a platform, such as \"linux\"; '", options.os, "' is none.");
  }
  QMFamily family =
      findOrCreateFamily(repo, {options.familyName, options.familyVersion, options.familyArch}, options.os);
  storeFamilyFlags(family, family.getFlags().set(QM_FAMILY_FLAG_HAS_PACKAGES));
  return family;
}

QMPackage addPackage(Repo* repo, const TreeOptions& options, int familyID) {
  for (const QMPackage& other : findPackagesNamed(repo, options.package)) {
    if (other.familyID == familyID && other.version == options.packageVersion) {
      throw ToolFailure("The family already has version ", other.version, " of the package '", other.name,
                        "'. The family's id is ", familyID, '.');
    }
  }
  QMPackage package{.distributionID = findOrCreateDistribution(repo, kDistribution, familyID),
                    .familyID = familyID,
                    .os = options.os,
                    .name = options.package,
                    .version = options.packageVersion,
                    .release = kRelease,
                    .arch = options.familyArch,
                    .buildtime = std::time(nullptr),
                    .lmb = kImportUser};
  package.id = createPackage(repo, package);
  return package;
}

/// Empty unless the family has the path as a link and as nothing else.
std::string storedLinkTarget(Repo* repo, int familyID, const std::string& path) {
  std::vector<QMFileInfo> entries;
  std::string errmsg;
  orThrow(findFilesByExactName(repo, path, familyID, entries, errmsg), errmsg);
  const bool onlyLinks = std::ranges::none_of(entries, &std::string::empty, &QMFileInfo::symlinkName);
  return onlyLinks && !entries.empty() ? entries.back().symlinkName : "";
}

/// A family has each directory once, in the first package that brought it: recipes walk down from a directory's
/// dentry, and would miss whatever hung below a second one.
void storeEntries(TreeStore& store, const Listing& listing) {
  for (const auto& [path, entry] : listing) {
    std::error_code ignored;
    if ((entry.isParent || std::filesystem::is_directory(entry.source, ignored)) && store.adoptDirectory(path))
      continue;
    // A final slash follows a link, and is refused for anything that does not lead to a directory.
    store.store(SourceFile(entry.isParent ? joinPath(entry.source, "") : entry.source), path, path);
  }
}

/// Says on standard error that the package is stored, with the family's id, and what came in the way of the usual word.
int tellStoredUntold(const TreeOptions& options, HeldSignals& held, int familyID, const std::string& but) {
  held.write(STDERR_FILENO,
             text::cat(options.appName, ": The package '", options.package, "' is stored, but ", but,
                       ". The family's id is ", familyID, ".\n"),
             kPatienceAfterASignal);
  return kStoredUntold;
}

/// Writes the family's id. Where it cannot be written, standard error says that the package is stored, with the id.
int tellStored(const TreeOptions& options, HeldSignals& held, int familyID) {
  const int error = held.write(STDOUT_FILENO, text::cat(familyID, '\n'), kPatienceAfterASignal);
  if (error == 0) return EXIT_SUCCESS;
  const std::string why = error == ETIMEDOUT ? text::cat("a signal came, and its reader took nothing for ",
                                                         spokenDuration(kPatienceAfterASignal))
                                             : std::strerror(error);
  const int status = tellStoredUntold(options, held, familyID,
                                      text::cat("the family's id could not be written to standard output (", why, ')'));
  // That signal has ended the wait, and the status tells how the run ended.
  if (error == ETIMEDOUT) held.forgetThoseThatCame();
  return status;
}

/// Stores the package and tells its family's id; the status.
int load(Repo* repo, const TreeOptions& options, const Listing& listing) {
  WholeRun run(repo);
  const QMFamily family = prepareFamily(repo, options);
  const QMPackage package = addPackage(repo, options, family.getID());
  TreeStore store(repo, package.familyID, package.distributionID, package.id, TreeStore::Failure::EndsTheRun);
  // No image could hold both a link and a directory under one path.
  const auto linkTarget = [&](const std::string& path) { return storedLinkTarget(repo, family.getID(), path); };
  storeEntries(store, followingLinks(listing, options.root, linkTarget));
  if (std::ranges::any_of(listing, [](const auto& entry) { return entry.first.starts_with("/boot/vmlinuz-"); })) {
    std::string errmsg;
    orThrow(addKernelDepsForPkg(repo, package, errmsg), errmsg);
  }
  // The family listings and the stack's size estimates read these figures, not the files.
  std::string errmsg;
  orThrow(addPackageToSummaryData(repo, family.getID(), package.id, errmsg), errmsg);
  // A signal between the commit and the id would end the program with the package stored and untold. The hold ends
  // before the run does, which may give back a long log for seconds.
  HeldSignals held(endingSignals());
  try {
    run.commit(held);
  } catch (const RunNotYetSafe& doubt) {
    return tellStoredUntold(options, held, family.getID(), text::cat("not yet safe on the disk (", doubt.reason, ')'));
  }
  return tellStored(options, held, family.getID());
}

}  // namespace

int treeload(int argc, char** argv) {
  TreeOptions options;
  options.parseCommandLine(argc, argv, {options.table()});
  // Opening would leave an empty file under a mistyped name.
  if (std::string reason; !checkRegularFile(options.dbName, reason)) {
    throw ToolFailure("There is no repository at '", options.dbName, "'.");
  }
  const Listing listing = listPackage(options);
  try {
    return load(openRepository(options).get(), options, listing);
  } catch (const QMRepoException& error) {
    failTo(text::cat("store the package '", options.package, '\''), error.message());
  }
}
