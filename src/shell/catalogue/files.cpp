// The commands on a family's files: its kernels and its directories.
#include "shell/catalogue/lookups.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace {

struct FileOptionData {
  int familyId = -1;
  std::string dirname;
  /// 0 is no limit.
  int maxFiles = 0;
};

int findKernelsCommand(ShellSession& session, const FileOptionData& options) {
  const std::string failure = text::cat("Unable to find kernels for family ", options.familyId, '.');
  const auto kernels = recordsOf(session.call(failure, &Vux::findKernelsForFamily, options.familyId), toFileRecord);
  if (kernels.empty()) {
    printLine("No kernels found in family ", options.familyId, '.');
    return 0;
  }
  const Columns table{{{"fileid", 6}, {"family", 6}, {"pkgid", 6}, {"arch", 7}, {"filename", 32}}};
  table.printHeader();
  for (const FileRecord& kernel : kernels) {
    table.printRow(kernel.fileId, kernel.family.id, kernel.pkg.id, kernel.pkg.arch, kernel.baseName);
  }
  return 0;
}

int listDirectoryCommand(ShellSession& session, const FileOptionData& options) {
  const auto& [familyId, dirname, maxFiles] = options;
  const std::string failure = text::cat("Unable to get files from directory '", dirname, "' in family ", familyId, '.');
  const auto files =
      recordsOf(session.call(failure, &Vux::getFilesForDirectory, familyId, dirname, maxFiles), toFileRecord);
  if (files.empty()) {
    printLine("No files found in directory '", dirname, "'.");
    return 0;
  }
  const Columns table{{{"fileid", 6}, {"dir?", 4}, {"pathname"}}};
  table.printHeader();
  for (const FileRecord& file : files) table.printRow(file.fileId, file.isDirectory ? "y" : "", file.pathname);
  return 0;
}

const auto kFamilyId =
    Option("familyid", "f", "family id number", &FileOptionData::familyId, Number{}).valueName("familyidnumber");
const Option kDirname("dirname", "d", "directory pathname", &FileOptionData::dirname, NonEmptyText{});
const Option kMaxFiles("maxfiles", "m", "Maximum number of files", &FileOptionData::maxFiles,
                       Number{.least = 1, .ifLess = "--{option} option argument must be a positive integer."});

const CommandGroup<FileOptionData> kCommands = {
    {.verb = "find",
     .noun = "kernels",
     .options = {kFamilyId.required()},
     .help = {.lines = {"Given a family id (record id), find all kernels.",
                        "Print out the kernel ids so they may be used with ",
                        "'qmsh add recipe' to create a new stack-based recipe."}},
     .run = findKernelsCommand},
    {.verb = "list",
     .noun = "directory",
     .options = {kDirname.required(), kFamilyId.required(), kMaxFiles},
     .help = {.indent = 6,
              .lines = {"Lists file id and pathname for files in the specified directory.",
                        " If --maxfiles is unspecified, all files are returned.",
                        " If --maxfiles is specified, it must be a positive integer."}},
     .run = listDirectoryCommand},
};

}  // namespace
