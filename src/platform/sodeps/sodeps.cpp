#include "platform/sodeps/sodeps.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "common/options/tool.h"
#include "common/paths.h"
#include "drivers/objects/dso_closure.h"
#include "drivers/objects/dso_search.h"
#include "jobtools/jobcontent/lines.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmcgen/path_names.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

constexpr char kUsage[] =
    "usage: sodeps [-v] [-d <repository>] [-t] [-s] [-a <arch>] [-c <library directories>] -i <list>";

struct Settings {
  std::string database = paths::repository();
  std::string architecture;
  std::string libraryDirectories = paths::installed("etc/libdirs.conf");
  std::string list;
  bool transitive = false;
  bool withLinks = false;
};

Settings readSettings(int argc, char** argv) {
  Settings settings;
  const auto line = options::parse(argc, argv,
                                   {
                                       {'d', {}, storeDecoded(settings.database)},
                                       {'t', {}, options::set(settings.transitive)},
                                       {'s', {}, options::set(settings.withLinks)},
                                       {'a', {}, options::store(settings.architecture)},
                                       {'c', {}, options::store(settings.libraryDirectories)},
                                       {'i', {}, options::store(settings.list)},
                                       {'v', {}, options::count(tool::verbosity)},
                                   });
  if (line.faulty || !line.operands.empty() || settings.list.empty()) tool::fail(kUsage);
  return settings;
}

/// A library that a program finds through its DT_RUNPATH often names no directory for the libraries beside it: the
/// program needs those too, and the loader has loaded them first. Listed by itself, such a library has what it lacks
/// looked for beside it.
void findBesideLibrary(ObjectContext& library) {
  const std::string directory = std::filesystem::path(library.fo_path).parent_path();
  std::vector<DsoIdentity> unresolved;
  std::erase_if(library.fo_identified, [&](const DsoIdentity& identity) {
    if (identity.dentry != DsoIdentity::kUnresolved) return false;
    unresolved.push_back(identity);
    return true;
  });
  for (const DsoIdentity& need : unresolved) {
    if (!identifyDso(library, joinPath(directory, need.path), need.from)) library.fo_identified.push_back(need);
  }
}

class Lister {
 public:
  Lister(const Settings& settings, Repo* repo) : settings_(settings), model_(DsoIdentity::kUnresolved, {}, repo) {
    model_.fo_config_path = settings.libraryDirectories;
    model_.fo_arch_name = settings.architecture;
    if (readDsoDirsConfig({}, model_.fo_config_path, model_.fo_dso_dirs) != SODEPS_OK) {
      tool::fail(tool::name, ": cannot read the library directories from ", model_.fo_config_path);
    }
  }

  void list(const std::string& path, int dentry) {
    ObjectContext object(model_, path, dentry);
    generate_dsos_list(object);
    if (!object.fo_interpreter.empty() && !identifyDso(object, object.fo_interpreter, path)) {
      object.fo_identified.push_back({path, object.fo_interpreter});
    }
    if (object.fo_interpreter.empty() && !isPe(object.fo_abi)) findBesideLibrary(object);
    if (settings_.transitive) dsoClosure(object, examinedBySearchPath_[object.fo_dso_dirs]);
    for (const DsoIdentity& identity : object.fo_identified) print(identity);
  }

 private:
  void print(const DsoIdentity& identity) {
    if (identity.dentry == DsoIdentity::kUnresolved) {
      tool::say(tool::name, ": cannot find ", identity.path, ", which ", identity.from, " needs");
    } else if ((settings_.withLinks || !identity.isSymlink) && printed_.insert(identity.dentry).second) {
      std::cout << qm_path_to_url_or_exit(identity.path) << ' ' << identity.dentry << ' ' << identity.inode << '\n';
    }
  }

  const Settings& settings_;
  /// Holds the settings with which every listed object is examined.
  ObjectContext model_;
  std::map<std::vector<std::string>, std::set<int>> examinedBySearchPath_;
  std::set<int> printed_;
};

}  // namespace

int sodeps(int argc, char** argv) {
  const Settings settings = readSettings(argc, argv);
  const InputStream list = openInput(settings.list);
  if (!list) tool::fail(tool::name, ": cannot open the list ", settings.list);
  std::unique_ptr<Repo> repo;
  if (openSodepsDatabase(settings.database, repo) != SODEPS_OK) {
    tool::fail(tool::name, ": cannot open the repository ", settings.database);
  }
  const ReadSnapshot snapshot(repo.get());

  Lister lister(settings, repo.get());
  while (const auto triple = readTriple(list.get())) lister.list(qm_url_to_path_or_exit(triple->path), triple->dentry);
  if (!std::feof(list.get())) {
    tool::fail(tool::name, ": ", settings.list, " is not a list of \"PATH INODE DENTRY\" lines");
  }
  return 0;
}
