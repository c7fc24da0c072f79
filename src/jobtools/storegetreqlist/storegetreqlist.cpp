#include "jobtools/storegetreqlist/storegetreqlist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <iostream>
#include <map>

#include "common/files.h"
#include "common/options/tool.h"
#include "common/paths.h"
#include "jobtools/jobcontent/lines.h"
#include "jobtools/jobcontent/linked_paths.h"
#include "jobtools/jobcontent/tool_support.h"
#include "jobtools/storegetreqlist/candidates.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/content_range.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

constexpr int kNoDentry = -1;

struct Settings {
  int object = kNoDentry;
  std::string file;
  std::string list;
  int base = kNoDentry;
  std::string architecture;
  std::string database = paths::repository();
};

int baseDentryOf(const std::string& text) {
  const int dentry = dentryArgument(text);
  if (dentry <= 0) tool::fail("Cannot convert '", text, "' to integer value >0.");
  return dentry;
}

Settings readSettings(int argc, char** argv) {
  Settings settings;
  options::parse(argc, argv,
                 {
                     {'i', {"fileid"}, [&](const std::string& value) { settings.object = dentryArgument(value); }},
                     {'f', {"file"}, storeDecoded(settings.file)},
                     {'p', {"ipaths"}, options::store(settings.list)},
                     {'b', {"base-dentry"}, [&](const std::string& value) { settings.base = baseDentryOf(value); }},
                     {'a', {"arch"}, options::store(settings.architecture)},
                     {'r', {"repo", "repository"}, options::store(settings.database)},
                     {'v', {"verbose"}, options::count(tool::verbosity)},
                 });
  const int sources = (settings.object != kNoDentry) + !settings.file.empty() + !settings.list.empty();
  if (settings.base == kNoDentry || sources == 0 || sources == 3) {
    constexpr std::string_view kRest = " -b <base dentry> [-a <arch>] [-r <repo>]";
    tool::fail("usage:\t-i <object fileid>", kRest, "\nor:\t-f <object pathname>", kRest, "\nor:\t-p <ipaths pathname>",
               kRest);
  }
  return settings;
}

std::string contentsOf(const std::string& path) {
  try {
    return readFile(path);
  } catch (const std::system_error& error) {
    tool::fail(path, ": ", error.code().message());
  }
}

/// Paths stay plain, unless a reader of the line would take them apart.
std::string requirementLine(int dentry, const std::string& path) {
  return path.find_first_of(kBarMode) == std::string::npos ? text::cat(dentry, '|', path) : dentryLine(dentry, path);
}

/// The program that the kernel would start for this file; empty if the file is no executable script.
std::string interpreterOf(const QMBFile& file, const std::string& start) {
  if (!(file.mode & S_IXUSR) || !start.starts_with("#!")) return {};
  const auto words = text::words(start.substr(2, start.find('\n') - 2));
  return !words.empty() && words.front().starts_with('/') ? words.front() : "";
}

class RequirementFinder {
 public:
  RequirementFinder(Repo* repo, std::string architecture) : repo_(repo), architecture_(std::move(architecture)) {}

  void scan(std::string_view contents, int base) {
    CandidateScanner scanner;
    scanner.add(contents);
    collect(std::move(scanner), base);
  }

  /// Returns the file's interpreter, if it has one. A file that cannot be read is passed over.
  std::string scanStored(int dentry, int base) {
    std::vector<QMBFile> files;
    std::string error;
    if (getFileStats(repo_, dentry, files, error) != 0 || files.empty()) return {};
    try {
      const std::string start = readContentRange(repo_, dentry, 0, PATH_MAX);
      if (start.empty()) return {};
      CandidateScanner scanner;
      forEachContentRange(repo_, dentry, [&](std::string_view bytes) { scanner.add(bytes); });
      collect(std::move(scanner), base);
      return interpreterOf(files.front(), start);
    } catch (const QMRepoException&) {
      return {};
    }
  }

  /// Each listed file is its own base, so that its package and family steer the choice.
  void scanList(std::FILE* list) {
    while (const auto triple = readTriple(list)) {
      if (triple->dentry == kNoDentry) break;
      // Any other path that a file names may be noise, but without this one it cannot start.
      const std::string interpreter = scanStored(triple->dentry, triple->dentry);
      if (!interpreter.empty() && !leadsToEntry(repo_, triple->dentry, interpreter, architecture_)) {
        tool::say(tool::name, ": cannot find ", interpreter, ", which ", qm_url_to_path_or_exit(triple->path),
                  " needs");
      }
    }
  }

  void printResolved() {
    std::map<std::string, int> found;
    for (const auto& [candidate, base] : baseOfCandidate_) {
      tool::trace(2, "Looking for ", candidate);
      std::string error;
      for (const auto& [path, dentry] : findThroughLinks(repo_, base, candidate, architecture_, error, &memo_))
        found.emplace(path, dentry);
    }
    for (const auto& [path, dentry] : found) std::cout << requirementLine(dentry, path) << '\n';
  }

 private:
  void collect(CandidateScanner scanner, int base) {
    for (const std::string& path : std::move(scanner).finish()) baseOfCandidate_.emplace(path, base);
  }

  Repo* repo_;
  std::string architecture_;
  std::map<std::string, int> baseOfCandidate_;
  LookupMemo memo_;
};

}  // namespace

int storegetreqlist(int argc, char** argv) {
  const Settings settings = readSettings(argc, argv);
  if (access(settings.database.c_str(), R_OK) != 0) tool::fail(settings.database, ": ", std::strerror(errno));
  const InputStream list = settings.list.empty() ? nullptr : openInput(settings.list);
  if (!settings.list.empty() && !list) tool::fail(tool::name, ": failed to open listfile ", settings.list);
  const auto repo = openRepository(settings.database);
  const ReadSnapshot snapshot(repo.get());

  RequirementFinder finder(repo.get(), settings.architecture);
  if (!settings.file.empty()) finder.scan(contentsOf(settings.file), settings.base);
  if (settings.object != kNoDentry) finder.scanStored(settings.object, settings.base);
  if (list) finder.scanList(list.get());
  if (list && std::ferror(list.get())) tool::fail(tool::name, ": failed to read listfile ", settings.list);
  finder.printResolved();
  return 0;
}
