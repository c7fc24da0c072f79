#include "shell/recipes/files.h"

#include <map>

#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"
#include "shell/recipes/recipe_options.h"

namespace {

using Files = std::vector<FileRecord>;

Files findKernels(ShellSession& session, int familyId, std::string_view failure) {
  return recordsOf(session.call(failure, &Vux::findKernelsForFamily, familyId), toFileRecord);
}

/// In every family. Finding none is a failure.
Files findFilesByPath(ShellSession& session, const std::string& path) {
  constexpr int kAnyFamily = -1;
  const std::string failure = text::cat("Unable to find any files for path '", path, '\'');
  Files files = recordsOf(session.call(failure, &Vux::findFilesByName, path, kAnyFamily), toFileRecord);
  if (files.empty()) {
    printLine("No file found with name \"", path, "\".");
    throw CommandFailure{};
  }
  return files;
}

void printFileTable(const Files& files) {
  printLine("FileId family package OS       Package    Version    Release Arch     Update?");
  for (const FileRecord& file : files) {
    printLine(text::format("%6d %6d %6d  %-8s %-10s %-10s %-7s %-8s %-10s", file.fileId, file.family.id, file.pkg.id,
                           file.family.name.c_str(), file.pkg.name.c_str(), file.pkg.version.c_str(),
                           file.pkg.release.c_str(), file.pkg.arch.c_str(), file.distribution.c_str()));
  }
}

int findFilesCommand(ShellSession& session, const DabOptionData& options) {
  printFileTable(findFilesByPath(session, options.path));
  return 0;
}

Files findCandidates(ShellSession& session, const DabOptionData& options) {
  if (options.fileId > 0) {
    return {orFail([&] { return getFileInfo(session, options.fileId); },
                   text::cat("Cannot access file with id ", options.fileId, '.'))};
  }
  if (options.path.empty()) fail("qmsh find dabcandidates requires  --path  or --fileid  be present");
  return findFilesByPath(session, options.path);
}

int findDabCandidatesCommand(ShellSession& session, const DabOptionData& options) {
  const Files files = findCandidates(session, options);
  printLine("Files found and the eligible kernels for each:");
  std::map<int, Files> kernelsByFamily;
  for (const FileRecord& file : files) {
    printFileTable({file});
    const auto [entry, isNew] = kernelsByFamily.try_emplace(file.family.id);
    Files& kernels = entry->second;
    if (isNew) {
      session.attempt(
          [&] { kernels = findKernels(session, file.family.id, "Unable to update find any kernel files"); });
    }
    if (kernels.empty()) continue;
    printLine("Kernels applicable:");
    printFileTable(kernels);
    printLine();
  }
  return 0;
}

const Option kPath = Option("path", "f", "file or directory path string", &DabOptionData::path, NonEmptyText{})
                         .valueName("file or directory path")
                         .repeatable();
constexpr char kWildcardHelp[] = "(The argument to --path allows the use of '%' as a wildcard).";

const CommandGroup<DabOptionData> kCommands = {
    {.verb = "find",
     .noun = "dabcandidates",
     .options = {kPath, Option("fileid", "i", "file id", &DabOptionData::fileId, Number{}).repeatable()},
     .help = {.lines = {"Given a path or a file id, find candidate files and compatible",
                        "kernels.  Print out the file and kernel ids so they may be used",
                        "as input to 'qmsh add recipe' to create a Lightweight recipe.", kWildcardHelp}},
     .run = findDabCandidatesCommand},
    {.verb = "find",
     .noun = "files",
     .options = {kPath.required()},
     .help = {.lines = {"Given a path, find candidate files and print out their details so",
                        "they may be used in stack specifications for new or existing recipes.", kWildcardHelp}},
     .run = findFilesCommand},
};

}  // namespace

FileRecord getFileInfo(ShellSession& session, int fileId) {
  const auto files =
      items(session.call(text::cat("Unable to get data for file ID ", fileId), &Vux::getFileInfoForFileID, fileId));
  if (files.size() != 1) {
    fail("Impossible return from getFileInfoForFileId for file id ", fileId, ".   Count must be 1 yet it is ",
         files.size());
  }
  return toFileRecord(files.front());
}

bool isKernelOfFamily(ShellSession& session, int familyId, int fileId) {
  const std::string failure = text::cat("Unable to find any kernel files for family ", familyId);
  Files kernels;
  succeeds([&] { kernels = findKernels(session, familyId, failure); });
  return std::ranges::find(kernels, fileId, &FileRecord::fileId) != kernels.end();
}
