/*
 * Looks up the pathnames listed in an input file within one family and writes a line with the file
 * ID for each, in the chosen format. The command line fills ResolveOptions, which the later steps
 * share. The family ID is settled once the repository is open, because the lookups depend on it.
 * resolve then takes the names in order, finding each through findDentry and formatting it through
 * lineFor. A name that is not found does not end the run.
 */
#include "tools/pathresolve/pathresolve.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include "common/files.h"
#include "common/options/tool.h"
#include "jobtools/jobcontent/lines.h"
#include "libqmcgen/qmlogger.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/libqmrepo.h"
#include "toolkit/repository_tool.h"

namespace {

constexpr char kUsage[] = R"(
Where [OPTIONS] can be:
 --family-id=FAMILY_ID
 --family-name=FAMILY_NAME
 --family-version=FAMILY_VERSION
 --family-arch=FAMILY_ARCH
 --package-id=PACKAGE_ID
 --package-name=PACKAGE_NAME
 --db=DATABASE_NAME
 --input-file=INPUT_FILENAME
 --output-file=OUTPUT_FILENAME
 --output-format=OUTPUT_FORMAT_KEYWORD
 --help

Required options are:
 --input-file
and either:
 --family-id )"
                          R"(
or all of:
 --family-name --family-version --family-arch

Defaults for non-required options are (options not present):
 --db: QMREPO
 --output-file: output goes to stdout
 --output-format: space separated triples

Supported keywords for --output-format:
 triples
 contentload
 doubles
 getfile
 fileids

Where 'triples' and 'contentload' indicate the space
separated triples (pathname, inode, dentry) format
suitable for input to contentload (via the --fileids )"
                          R"(
option there), 'doubles' and 'getfile' indicate
the orbar ('|') separated doubles (pathname, dentry)
format suitable for input to storegetfile and 'fileids'
outputs only the file IDs (one per line).

)";

/// What --trace adds to the library's verbosity.
constexpr int kTraceLevels = 6;

enum class Format { Triples, Doubles, FileIDs };

// The handler keeps a reference to the target and writes to it during parsing, so the target must
// still exist then.
OptionHandler formatKeyword(Format& target) {
  return [&target](const std::string& name, const std::string& value) {
    // Five keywords lead to three formats: contentload is another word for triples, and getfile
    // for doubles.
    static const std::map<std::string, Format> kKeywords = {
        {"triples", Format::Triples}, {"contentload", Format::Triples}, {"doubles", Format::Doubles},
        {"getfile", Format::Doubles}, {"fileids", Format::FileIDs},
    };
    requireNonEmptyOption(name, value);
    if (!kKeywords.contains(value)) {
      tool::say(" option --", name, " specifies an invalid output format (use --help option for keyword details).");
      refuseOption(value + " is invalid.");
    }
    target = kKeywords.at(value);
  };
}

struct ResolveOptions : OptionData {
  // Parsing happens in the constructor's body, after the member defaults below are set, so those
  // defaults hold only for options that are not given.
  ResolveOptions(int argc, char** argv) {
    const std::string input = "Input file path name";
    const std::string output = "Output file path name";
    const std::string wanted = "Desired format of output";
    const OptionTable own = {
        {"package-id", "P", "Package ID", "Package ID value", option::positiveInteger(packageID)},
        {"package-name", "p", "Package name", "Package name", option::nonEmpty(packageName)},
        dbOption(),
        {"input-file", "I", input, input, option::reportedFile(inputFile), OptionUse::Required},
        {"output-file", "O", output, output, option::nonEmpty(outputFile)},
        {"output-format", "Z", wanted, wanted, formatKeyword(format)},
        helpOption(kUsage),
        {"verbose", "#", "Enable verbose output", "", option::flag(verbose)},
        {"trace", "%", "Enable trace output", "", option::both(option::flag(verbose), option::flag(trace))},
        {"skip", "%", "Enable skip output", "", option::flag(skip)},
    };
    parseCommandLine(argc, argv, {familyOptions(), own}, OtherWords::Ignore);
  }

  /// 0 for any package.
  int packageID = 0;
  std::string packageName;
  std::string inputFile;
  std::string outputFile;
  Format format = Format::Triples;
  // The trace option sets verbose as well.
  bool trace = false;
  // Has an effect only with the triples format, where a missing name gets a placeholder line.
  bool skip = false;
};

/// One name a line. Blanks before a name are dropped; those after it belong to it.
std::vector<std::string> readNames(const ResolveOptions& options) {
  const FileDescriptor input(open(options.inputFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) tool::fail(options.appName, ": Failed to open '", options.inputFile, "'.");
  std::vector<std::string> names;
  try {
    // Spaces and tabs are not separators here, so a name such as "my file" stays whole.
    names = text::words(input.readToEnd(), "\n\r\v\f");
  } catch (const std::system_error&) {
    tool::fail(options.appName, ": Unexpected error reading from input file.");
  }
  // In a line of blanks alone the search finds nothing and gives npos, so the whole line is
  // erased; the next statement then removes the empty name.
  for (std::string& name : names) name.erase(0, name.find_first_not_of(" \t"));
  std::erase(names, "");
  if (names.empty()) tool::fail(options.appName, ": collected no files from '", options.inputFile, "'.");
  return names;
}

// Without a package name, the lookup goes by path and package ID and takes the first match. With
// one, it takes the first file of that name in the family whose package has that name, and the
// package ID is not used. An empty result means that no file was found.
std::optional<int> findDentry(Repo* repo, const ResolveOptions& options, const std::string& name) {
  std::string errmsg;
  if (options.packageName.empty()) {
    std::vector<int> ids;
    if (getFileIDofPath(repo, options.familyID, name, options.packageID, ids, errmsg) < 0 || ids.empty()) return {};
    return ids.front();
  }

  std::vector<QMFileInfo> files;
  if (findFilesByName(repo, name, options.familyID, files, errmsg) < 0) {
    tool::say(options.appName, ": Error finding pathname '", name, "' in database (error: ", errmsg, ").");
  }
  const auto found = std::ranges::find(files, options.packageName, &QMFileInfo::packageName);
  if (found == files.end()) return {};
  return found->fileID;
}

// The default case serves FileIDs, which prints the bare number without the name.
std::string lineFor(Format format, const std::string& name, int dentry) {
  switch (format) {
    case Format::Triples: return tripleLine(name, dentry);
    case Format::Doubles: return dentryLine(dentry, name);
    default: return std::to_string(dentry);
  }
}

// Writes to whichever stream it is given, so standard output and a file get the same lines, in the
// order of the input.
void resolve(Repo* repo, const ResolveOptions& options, const std::vector<std::string>& names, std::ostream& out) {
  for (const std::string& name : names) {
    if (const auto dentry = findDentry(repo, options, name)) {
      out << lineFor(options.format, name, *dentry) << '\n';
    } else if (options.skip && options.format == Format::Triples) {
      // Keeps the three fields of a triple: the encoded path, 0 for the inode and SKIP where the
      // dentry would stand.
      out << qm_path_to_url_or_exit(name) << " 0 SKIP\n";
    } else {
      tool::say(options.appName, ": pathname '", name, "' not found in database.");
    }
  }
}

}  // namespace

int pathresolve(int argc, char** argv) {
  ResolveOptions options(argc, argv);
  // Both calls run when tracing, since trace implies verbose; the trace level is set second.
  if (options.verbose) debugQMRepo(1);
  if (options.trace) debugQMRepo(kTraceLevels);
  QMLoggerSetTargetFileFILE(stderr);
  const auto repo = openRepository(options);
  options.familyID = resolveFamilyID(repo.get(), options);
  // Names are read before the output file is opened, because opening it empties it. An unreadable
  // or empty input thus leaves an earlier output as it was.
  const std::vector<std::string> names = readNames(options);

  if (options.outputFile.empty()) {
    resolve(repo.get(), options, names, std::cout);
    return EXIT_SUCCESS;
  }
  std::ofstream out(options.outputFile);
  if (!out) tool::fail("Failed to open output file '", options.outputFile, "' (", std::strerror(errno), ')');
  resolve(repo.get(), options, names, out);
  // Buffered output may reach the file only on closing, so a full disk can show up this late.
  // Testing the stream after close catches that as well as earlier write errors.
  out.close();
  if (!out) tool::fail("Failed to write output file '", options.outputFile, "'.");
  return EXIT_SUCCESS;
}
