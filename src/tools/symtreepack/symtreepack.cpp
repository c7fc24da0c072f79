#include "tools/symtreepack/symtreepack.h"

#include <cstdlib>
#include <ctime>

#include "common/archive_writer.h"
#include "common/options/tool.h"
#include "common/paths.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/catalogue/link_entries.h"
#include "libqmrepo/files/dentries.h"

namespace {

using Step = ArchiveError::Step;

struct Subset {
  const char* name;
  QMLinkEntryFilterType filter;
};

constexpr Subset kSubsets[] = {
    {"runtime", QM_LINK_FILTER_RUNTIME}, {"solibs", QM_LINK_FILTER_SOLIBS}, {"binaries", QM_LINK_FILTER_BINARIES},
    {"daemons", QM_LINK_FILTER_DAEMONS}, {"python", QM_LINK_FILTER_PYTHON}, {"perl", QM_LINK_FILTER_PERL},
    {"java", QM_LINK_FILTER_JAVA},       {"X11", QM_LINK_FILTER_X11},       {"devel", QM_LINK_FILTER_DEVELOPMENT},
    {"local", QM_LINK_FILTER_LOCAL},     {"var", QM_LINK_FILTER_VAR},       {"etc", QM_LINK_FILTER_ETC},
    {"etc+", QM_LINK_FILTER_ETC_PLUS},   {"share", QM_LINK_FILTER_SHARE},   {"pam", QM_LINK_FILTER_PAM},
    {"opt", QM_LINK_FILTER_OPT},         {"all", QM_LINK_FILTER_ALL},
};

constexpr mode_t kLinkMode = S_IFLNK | 0776;
constexpr mode_t kDefaultDirectoryMode = S_IFDIR | 0756;
constexpr int kNoDentry = -1;

struct Request {
  std::string rootDirectory = "/repofs";
  std::string database = paths::repository();
  int baseDentry = kNoDentry;
  std::string familyName;
  std::string familyVersion;
  std::string familyArch;
  std::string outputPrefix;
};

Request parseRequest(int argc, char** argv) {
  Request request;
  options::parse(argc, argv,
                 {
                     {'x', {"excludes"}, [](const std::string&) {}},
                     {'r', {"rootdir"}, options::store(request.rootDirectory)},
                     {'o', {"output"}, options::store(request.outputPrefix)},
                     {'b', {"base-dentry"}, [&](const std::string& id) { request.baseDentry = dentryArgument(id); }},
                     {'N', {"family-name"}, options::store(request.familyName)},
                     {'V', {"family-ver"}, options::store(request.familyVersion)},
                     {'A', {"family-arch"}, options::store(request.familyArch)},
                     {'d', {"db"}, options::store(request.database)},
                 });
  if (request.baseDentry == kNoDentry &&
      (request.familyName.empty() || request.familyVersion.empty() || request.familyArch.empty())) {
    tool::fail(
        "usage: [-r rootdir] [-d repository] -b base-dentry [-o output]\n"
        "usage: [-r rootdir] [-d repository] -N family-name -V family-version -A famil-arch [-o output]");
  }
  if (request.outputPrefix.empty()) request.outputPrefix = paths::boot("linkt");
  return request;
}

int findFamily(Repo* repo, const Request& request) {
  if (request.baseDentry != kNoDentry) {
    std::vector<QMFileInfo> files;
    if (std::string errmsg; getQMFileInfoForFileID(repo, request.baseDentry, files, errmsg) < 0 || files.empty()) {
      tool::fail("Can't get QMFileInfo for ", request.baseDentry);
    }
    return files.front().familyID;
  }
  const QMFamily family(repo, request.familyName, request.familyVersion, request.familyArch);
  if (!family.isUpToDate()) {
    tool::fail("Family ", request.familyName, ',', request.familyVersion, ',', request.familyArch, " not found.");
  }
  return family.getID();
}

mode_t directoryMode(mode_t stored) {
  if (stored == 0) return kDefaultDirectoryMode;
  return (stored & S_IFMT) ? stored : stored | S_IFDIR;
}

ArchiveEntry entryFor(const QMLinkEntry& link, const std::string& rootDirectory) {
  const bool isDirectory = S_ISDIR(link.mode) || link.isDirectory;
  const std::int64_t created = link.createDate / 1000;
  return {.name = '.' + link.pathName,
          .mode = isDirectory ? directoryMode(link.mode) : kLinkMode,
          .uid = link.uid,
          .gid = link.gid,
          .modified = created != 0 ? created : std::time(nullptr),
          .linkTarget = rootDirectory + link.pathName};
}

/// Whether every entry was written.
bool addEntries(ArchiveWriter& archive, const std::vector<QMLinkEntry>& links, const std::string& rootDirectory) {
  bool complete = true;
  for (const QMLinkEntry& link : links) {
    const auto pathOr = [&](const char* otherwise) { return link.pathName.empty() ? otherwise : link.pathName; };
    try {
      archive.add(entryFor(link, rootDirectory));
    } catch (const ArchiveError& error) {
      if (error.step == Step::Entry) tool::fail("Unable to create a new archive entry for ", pathOr("<unknown>"));
      tool::say("Unable to write archive header, path ", pathOr("<unknownpath>"));
      complete = false;
    }
  }
  return complete;
}

const char* archiveFailure(Step step) {
  switch (step) {
    case Step::Create: return "Unable to create a new archive structure ";
    case Step::Compression: return "Failed to set compression";
    case Step::Format: return "Failed to set cpio format";
    case Step::Open: return "Failed to open file";
    case Step::Close: return "Failed to close file";
    default: return "Failed to finish file";
  }
}

/// Whether the subset's archive is whole.
bool pack(Repo* repo, int familyID, const Subset& subset, const Request& request) {
  std::vector<QMLinkEntry> links;
  if (std::string errmsg; findLinkEntriesForFamily(repo, familyID, subset.filter, links, errmsg) < 0) {
    std::fprintf(stderr, "Failed to find link entries for subset '%s' (%s).", subset.name, errmsg.c_str());
    return false;
  }
  const std::string path = text::cat(request.outputPrefix, '-', familyID, '-', subset.name, ".tgz");
  try {
    ArchiveWriter archive(path);
    const bool complete = addEntries(archive, links, request.rootDirectory);
    archive.close();
    return complete;
  } catch (const ArchiveError& error) {
    tool::say(archiveFailure(error.step), " for archive '", subset.name, "' in ", path, ' ');
    return false;
  }
}

}  // namespace

int symtreepack(int argc, char** argv) {
  const Request request = parseRequest(argc, argv);
  const auto repo = openRepository(request.database);
  const int familyID = findFamily(repo.get(), request);
  int status = EXIT_SUCCESS;
  for (const Subset& subset : kSubsets) {
    if (!pack(repo.get(), familyID, subset, request)) status = EXIT_FAILURE;
  }
  return status;
}
