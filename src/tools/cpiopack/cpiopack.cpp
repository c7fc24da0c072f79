/*
 * Packs the listed files into one archive, after a second list, if given, has taken names out.
 * namesToPack() settles the names, then cpiopack() passes each to addFile(), which reads from the
 * root directory plus the name but stores the entry under the name alone. A ToolFailure over one
 * file is printed and the rest are still tried, while a failure to create or close the archive
 * ends the run.
 */
#include "tools/cpiopack/cpiopack.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "common/archive_writer.h"
#include "common/options/small_tool.h"
#include "common/options/tool.h"

namespace {

using Step = ArchiveError::Step;

constexpr char kUsage[] = R"(
Where [OPTIONS] can be:
 --completelist=INPUT_FILENAME
 --packagedlist=INPUT_FILENAME
 --archive=OUTPUT_FILENAME
 --rootdir=DIRECTORY_NAME
 --verbose
 --help

Required optons are:
 --completelist
 --archive

If only the required options are provided, all files
in the list specified by '--completelist' will be added
to a gzip compressed newc cpio format archive file
specified by '--archive'.

If '--packagedlist' is provided, all files from the list
specified by that file will be removed from the list
specified by '--completelist' before the archive is
generated.

If '--rootdir' is provided, that base path will be
prepended to each file path in the list when accessing
those files for read (the archive will still be built
using the originally specified pathnames).

)";

/// Not writable by everyone, even in a build, which runs with umask 0.
constexpr mode_t kArchiveMode = 0664;

struct PackOptions : OptionData {
  PackOptions(int argc, char** argv) {
    const std::string all = "Input file path name (all files)";
    const std::string packaged = "Input file path name (packaged files)";
    const std::string output = "Output file path name";
    const std::string root = "Root directory path name";
    // The options write into the members below, which are already built when the constructor's
    // body runs.
    parseCommandLine(argc, argv,
                     {{
                         {"completelist", "c", all, all, option::reportedFile(completeList), OptionUse::Required},
                         {"packagedlist", "p", packaged, packaged, option::reportedFile(packagedList)},
                         {"archive", "a", output, output, option::nonEmpty(archive), OptionUse::Required},
                         {"rootdir", "r", root, root, option::reportedDirectory(rootDirectory)},
                         verboseOption(),
                         helpOption(kUsage),
                     }});
  }

  std::string completeList;
  std::string packagedList;
  std::string archive;
  std::string rootDirectory;
};

std::vector<std::string> readList(const PackOptions& options, const std::string& path) {
  try {
    std::vector<std::string> lines = text::split(readFile(path), '\n');
    // A list that ends in a newline splits into one empty string too many: lines "a" and "b" give
    // "a", "b" and "". Blank lines elsewhere stay, and addFile() passes over them.
    if (lines.back().empty()) lines.pop_back();
    return lines;
  } catch (const std::system_error& error) {
    tool::fail(options.appName, ": failed to read list '", path, "' (", error.code().message(), ").");
  }
}

std::vector<std::string> namesToPack(const PackOptions& options) {
  std::vector<std::string> names = readList(options, options.completeList);
  if (!options.packagedList.empty()) {
    const std::vector<std::string> lines = readList(options, options.packagedList);
    // The set holds views into the lines, so they have to outlive it. Names are compared as spelt:
    // "./a" in this list does not take out "a".
    const std::unordered_set<std::string_view> packaged(lines.begin(), lines.end());
    std::erase_if(names, [&](const std::string& name) { return packaged.contains(name); });
  }
  return names;
}

/// A sentence with the reason before its full stop, if there is one.
std::string withReason(std::string_view sentence, std::string_view reason) {
  // The reason loses its own full stop, so that none stands before the closing bracket.
  reason = text::trim(reason, ". ");
  return reason.empty() ? text::cat(sentence, '.') : text::cat(sentence, " (", reason, ").");
}

std::string entryFailure(Step step, const std::string& name) {
  switch (step) {
    case Step::Entry: return text::cat("failed to create archive entry for '", name, "'");
    case Step::Read: return text::cat("error reading file '", name, "' for archive write");
    case Step::Header: return "error writing archive entry header";
    default: return "error writing archive entry data";
  }
}

const char* archiveAction(Step step) {
  switch (step) {
    case Step::Create: return "create";
    case Step::Compression: return "set compression mode for";
    case Step::Format: return "set newc cpio format for";
    case Step::Open: return "open file for";
    case Step::Close: return "close file for";
    default: return "finish file for";
  }
}

/// Adds the file at `path` under `name`, unless it has vanished since it was listed. Throws ToolFailure.
void addFile(ArchiveWriter& archive, const std::string& path, const std::string& name, std::int64_t inode) try {
  if (name.empty()) return;  // An empty line names nothing, also where its path would be the root directory itself.
  // This reads errno, so it must be called straight after the call that failed.
  const auto failToOpen = [&] {
    tool::fail(withReason(text::cat("failed to open file '", path, "' for archive entry"), std::strerror(errno)));
  };
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    // ENOTDIR means that something on the way to the file is no longer a directory, so the file is
    // gone as well.
    if (errno == ENOENT || errno == ENOTDIR) return;
    failToOpen();
  }

  ArchiveEntry entry = ArchiveEntry::fromStatus(name, status, inode);
  if (S_ISREG(entry.mode)) {
    const FileDescriptor body(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!body) failToOpen();
    archive.add(entry, body);
    return;
  }
  if (S_ISLNK(entry.mode)) {
    std::error_code error;
    entry.linkTarget = std::filesystem::read_symlink(path, error);
    if (error) tool::fail("error reading link '", name, "' for archive write.");
  }
  // Whatever is not a regular file goes in without a body; a link carries its target in the entry.
  archive.add(entry);
} catch (const ArchiveError& error) {
  // The handler of a function's try block still sees the parameters, though not the entry or the
  // status, so the message uses the name.
  tool::fail(withReason(entryFailure(error.step, name), error.what()));
}

}  // namespace

int cpiopack(int argc, char** argv) {
  const PackOptions options(argc, argv);
  const std::vector<std::string> names = namesToPack(options);
  int status = EXIT_SUCCESS;
  try {
    ArchiveWriter archive(options.archive, kArchiveMode);
    for (std::int64_t position = 0; const std::string& name : names) {
      try {
        // The position serves as the inode number. It goes up even when a file is skipped or
        // fails, since it is counted before the call runs: with the second of three names missing,
        // the others get 0 and 2.
        addFile(archive, options.rootDirectory + name, name, position++);
      } catch (const ToolFailure& failure) {
        tool::say(options.appName, ": ", failure.what());
        status = EXIT_FAILURE;
      }
    }
    // Closing here, inside the try, lets a failure to finish the archive be reported below.
    archive.close();
  } catch (const ArchiveError& error) {
    tool::fail(options.appName, ": ",
               withReason(text::cat("failed to ", archiveAction(error.step), " archive '", options.archive, "'"),
                          error.what()));
  }
  return status;
}
