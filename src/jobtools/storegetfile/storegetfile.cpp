#include "jobtools/storegetfile/storegetfile.h"

#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <iostream>

#include "common/options/tool.h"
#include "common/paths.h"
#include "common/process.h"
#include "jobtools/jobcontent/lines.h"
#include "jobtools/jobcontent/tool_support.h"
#include "jobtools/storegetfile/image_root.h"
#include "libqmcgen/path_names.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/files/write_to_disk.h"

using tool::say;
using tool::trace;

namespace {

constexpr char kLead[] = "storegetfile: ";
constexpr int kSomeEntriesFailed = 2;

struct Settings {
  std::optional<std::string> prefix;
  int dentry = -1;
  std::optional<std::string> output;
  InputStream list;
  std::string database = paths::repository();
  bool replace = false;
  bool append = false;
  bool dryRun = false;
  bool silent = false;

  bool isUsable() const { return prefix && (list ? dentry <= 0 && !output : dentry > 0 && output); }
  int openFlags() const { return O_WRONLY | O_CREAT | (replace ? 0 : O_EXCL) | (append ? O_APPEND : O_TRUNC); }
};

void openList(Settings& settings, const std::string& name) {
  if (settings.list) return say(kLead, "-f argument duplicated.  '-f ", name, "' ignored");
  settings.list = name == "-" ? InputStream(stdin) : openInput(name);
  if (!settings.list) tool::fail(kLead, "Unable to open ", name, "  so -f file ignored.");
}

Settings readSettings(int argc, char** argv) {
  Settings settings;
  options::parse(
      argc, argv,
      {
          {'p', {"prefix"}, [&](const std::string& value) { settings.prefix = qm_url_to_path_or_exit(value); }},
          {'i', {"input"}, [&](const std::string& value) { settings.dentry = dentryArgument(value, kLead); }},
          {'o', {"output"}, [&](const std::string& value) { settings.output = qm_url_to_path_or_exit(value); }},
          {'f', {}, [&](const std::string& value) { openList(settings, value); }},
          {'d', {"db"}, storeDecoded(settings.database)},
          {'e', {}, options::set(settings.replace)},
          {'a', {"append"}, options::set(settings.append)},
          {'n', {}, options::set(settings.dryRun)},
          {'s', {}, options::set(settings.silent)},
          {'v', {}, options::count(tool::verbosity)},
      });
  return settings;
}

struct Entry {
  long dentry;
  std::string path;
};

/// Says what is wrong with a line that names no entry.
std::optional<Entry> parseDentryLine(const std::string& line, int number) {
  char* end = nullptr;
  const long dentry = std::strtol(line.c_str(), &end, 0);
  if (*end != '|') {
    say(kLead, "Invalid value, dentry field \"", line, "\"  is bad or not terminated with | (or-bar character), line ",
        number);
    say(kLead, "Unable to read dentry number from line number ", number);
    return std::nullopt;
  }
  const std::string rest = end + 1;
  const std::string path = rest.substr(0, rest.find_first_of(" \t"));
  if (dentry < 1) {
    say(kLead, "Unable to read good dentry number from line number ", number);
  } else if (path.empty()) {
    say(kLead, "Incomplete dentry|path (", rest.empty() ? "missing" : "short", " path) for line number ", number);
  } else {
    return Entry{dentry, qm_url_to_path_or_exit(path)};
  }
  return std::nullopt;
}

class Writer {
 public:
  explicit Writer(const Settings& settings)
      : settings_(settings), repo_(openRepository(settings.database)), root_(*settings.prefix) {}

  bool write(const Entry& entry) {
    // Every other way of writing replaces a link at the place, or fails on it.
    const bool opensExistingFile = settings_.append && settings_.replace;
    const auto place = root_.locate(entry.path, opensExistingFile);
    if (!place) {
      say(kLead, entry.path, " does not lead to a place inside ", *settings_.prefix);
      return false;
    }
    std::string kind;
    const int result =
        getFileTypeGivenDentryAndWriteFileToDisk(repo_.get(), entry.dentry, *place, settings_.openFlags(),
                                                 settings_.dryRun, settings_.replace, settings_.append, kind);
    if (!kind.empty() && !settings_.silent) std::cout << kind << "\n\n\n";
    return result == 0;
  }

  bool writeList(std::FILE* list) {
    bool complete = true;
    for (int number = 1; auto line = readLine(list); ++number) {
      *line = line->substr(0, line->find_first_of("\n\r"));
      trace(2, kLead, "pairs line \"", *line, "\"");
      if (line->empty() || line->starts_with('#')) continue;
      if (!line->starts_with('-') && !std::isdigit(static_cast<unsigned char>(line->front()))) {
        runCommand(*line);
      } else if (const auto entry = parseDentryLine(*line, number)) {
        complete &= writeListed(*entry);
      }
    }
    if (std::ferror(list)) tool::fail(kLead, "Unable to read the list to its end.");
    return complete;
  }

 private:
  bool writeListed(const Entry& entry) {
    trace(1, kLead, "pair from file (path style) ", entry.dentry, " \"", entry.path, "\" ");
    if (write(entry)) return true;
    say(kLead, "Unable to process ", joinPath(*settings_.prefix, entry.path), " dentry ", entry.dentry);
    return false;
  }

  void runCommand(const std::string& command) {
    trace(1, kLead, "shell command from file \"", command, "\"");
    std::cout.flush();
    try {
      const int status = run({.arguments = {"/bin/sh", "-c", command}});
      if (status != 0) trace(1, kLead, "shell command exit code from \"", command, "\" is ", status);
    } catch (const std::system_error& error) {
      trace(1, kLead, "shell command error from \"", command, "\": ", error.what());
    }
    root_.forget();
  }

  const Settings& settings_;
  std::unique_ptr<Repo> repo_;
  ImageRoot root_;
};

}  // namespace

int storegetfile(int argc, char** argv) {
  const Settings settings = readSettings(argc, argv);
  if (!settings.isUsable()) {
    std::cout << "usage: -p <prefix> -o <output file> -i <input dentry>\n"
                 "or: -p <prefix> -f <file of dentry|path> \n";
    return EXIT_FAILURE;
  }
  Writer writer(settings);
  const bool complete =
      settings.list ? writer.writeList(settings.list.get()) : writer.write({settings.dentry, *settings.output});
  return complete ? EXIT_SUCCESS : kSomeEntriesFailed;
}
