#include "drivers/objects/dso_closure.h"

#include <fstream>

#include "common/options/tool.h"
#include "drivers/objects/dso_search.h"
#include "drivers/objects/object_readers.h"
#include "drivers/objects/pe_reader.h"
#include "libqmcgen/path_names.h"

using tool::trace;

namespace {

std::string joinDirAndName(const std::string& directory, const std::string& name) {
  return name.empty() ? name : joinPath(directory, name);
}

SodepsStatus listNeeded(ObjectContext& context, const ObjectHeader& header, std::vector<std::string>& needed) {
  const auto status = (isPe(context.fo_abi) ? listPeImports : listElfNeeded)(context, header, needed);
  trace(2, "dsos to look for ", needed.size());
  for (std::size_t i = 0; i < needed.size(); ++i) trace(2, "[", i, "] ", needed[i]);
  return status;
}

bool searchDirectories(ObjectContext& context, const std::string& name, const std::string& from) {
  for (const auto* directories : {&context.fo_dso_dirs, &context.fo_runpath_dirs}) {
    for (const std::string& directory : *directories) {
      if (identifyDso(context, joinDirAndName(directory, name), from)) return true;
    }
  }
  return false;
}

void generate_full_path_from_needed(ObjectContext& context, const std::string& from,
                                    const std::vector<std::string>& needed) {
  trace(2, "Entering generate_full_path_from_needed; fname = ", from, " base = ", context.fo_base,
        " config = ", context.fo_config_path, ".");
  for (const std::string& name : needed) {
    if (searchDirectories(context, name, from)) continue;
    trace(1, "Never Found ", name, " ");
    context.fo_identified.push_back({from, name});
  }
}

void addNeedsOf(const DsoIdentity& object, ObjectContext& root) {
  trace(1, "Now closure on ", describe(object));
  ObjectContext context(root, object.path, object.dentry);
  generate_dsos_list(context);
  for (const DsoIdentity& identity : context.fo_identified) {
    trace(1, "Incrementally added to final list ", describe(identity));
    root.fo_identified.push_back(identity);
  }
  root.fo_dsos_duplicate_preventer.merge(context.fo_dsos_duplicate_preventer);
}

}  // namespace

SodepsStatus readDsoDirsConfig(const std::string& prefix, const std::string& path,
                               std::vector<std::string>& directories) {
  const std::string name = path == "/dev/null" ? path : joinDirAndName(prefix, path);
  std::ifstream file(name);
  trace(1, tool::name, file ? ": Found config file " : ": Unable to find config file ", name);
  if (!file) return SODEPS_FILE_NOT_FOUND;
  for (std::string line; std::getline(file, line);) {
    line.erase(0, line.find_first_not_of(" \t\f\r"));
    if (line.starts_with('#')) continue;
    directories.push_back(line.substr(0, line.find_first_of("\t\f\r")));
    trace(1, "add onto dso dirs search list \"", directories.back(), "\"");
  }
  return SODEPS_OK;
}

SodepsStatus generate_dsos_list(ObjectContext& context) {
  ObjectHeader header;
  if (const auto status = readObjectHeader(context)) return status;
  if (const auto status = readSectionHeaders(context, header)) return status;
  if (context.fo_kind == ObjectKind::Other) {
    trace(2, "Object is not executable or shared library, no DSOS list (but ok).");
    return SODEPS_OK;
  }
  if (const auto status = readProgramHeaders(context, header)) return status;

  std::vector<std::string> needed;
  const auto status = listNeeded(context, header, needed);
  for (const std::string& name : needed) {
    trace(2, "Insert ", name, " from dsos_to_look_for in fo_dsos_duplicate_preventer with obj type ", +context.fo_abi,
          " ");
  }
  const std::string from = context.fo_path.empty() ? "<noname>" : context.fo_path;
  if (!needed.empty() && !context.fo_config_path.empty()) {
    generate_full_path_from_needed(context, from, needed);
  } else {
    trace(1, "No fo_config_path (or no dsos to look for) in generate_dsos_list. ", from);
    for (const std::string& name : needed) context.fo_identified.push_back({from, name});
  }
  return status;
}

SodepsStatus dsoClosure(ObjectContext& context, std::set<int>& examined) {
  // By index and by copy, because the list grows on the way.
  for (std::size_t i = 0; i < context.fo_identified.size(); ++i) {
    const DsoIdentity identity = context.fo_identified[i];
    if (identity.isSymlink) {
      trace(1, "No closure, symlink on identified list already.", describe(identity));
    } else if (identity.dentry != DsoIdentity::kUnresolved && examined.insert(identity.dentry).second) {
      addNeedsOf(identity, context);
    }
  }
  return SODEPS_OK;
}
