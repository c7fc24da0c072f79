#include "winharvest/inf/registry_packaging.h"

#include <span>
#include <system_error>

#include "winharvest/base/disk.h"
#include "winharvest/registry/hive_writer.h"
#include "winharvest/registry/tree_writers.h"

namespace {

/// What a hive takes from the tree: the subtree at a key, or just one value of it.
struct HiveRow {
  std::string_view key;
  std::string_view onlyValue = {};
};

struct HivePatch {
  std::string_view hive;
  std::string_view inf;
  /// The key of the tree that the hive's root stands for.
  std::string_view root;
  std::span<const HiveRow> rows;
  std::string_view furtherInf = {};
  std::string_view requiredKey = {};
};

constexpr HiveRow kSoftwareRows[] = {
    {"Microsoft/Windows NT/CurrentVersion/Fonts", "Arial (TrueType)"},
    {"Microsoft/Windows NT/CurrentVersion/Windows"},
};

constexpr HiveRow kDefaultRows[] = {{"Control Panel/Desktop"}};

constexpr HiveRow kSystemRows[] = {
    {"CurrentControlSet/Control/NetworkProvider/HwOrder"},
    {"CurrentControlSet/Control/ProductOptions"},
    {"CurrentControlSet/Control/Session Manager/DOS Devices"},
    {"CurrentControlSet/Control/Session Manager/Environment"},
    {"CurrentControlSet/Control/Session Manager/KnownDLLs"},
    {"CurrentControlSet/Control/Session Manager/Memory Management"},
    {"CurrentControlSet/Control/Session Manager/SubSystems"},
    {"CurrentControlSet/Services/EventLog/System/dmboot"},
    {"CurrentControlSet/Services/EventLog/System/dmio"},
    {"CurrentControlSet/Services/EventLog/System/LDM"},
    {"CurrentControlSet/Services/EventLog/System/LDMS"},
    {"CurrentControlSet/Services/kbdclass"},
    {"CurrentControlSet/Services/Npfs"},
    {"CurrentControlSet/Services/VgaSave"},
    {"Setup"},
};

constexpr HivePatch kHivePatches[] = {
    {"SOFTWARE", "hivesft.inf", "HKEY_LOCAL_MACHINE/Software", kSoftwareRows},
    {"DEFAULT", "hivedef.inf", "HKEY_CURRENT_USER", kDefaultRows},
    {"SETUPREG.HIV", "hivesys.inf", "HKEY_LOCAL_MACHINE/System", kSystemRows, "missing.inf",
     "ControlSet001/Services/EventLog/Security"},
};

struct GatheredRegistry {
  RegistryTree tree;
  std::vector<std::string> commands;
};

void ExtractInfRegistrySettings(Progress progress, InfDirectory& infs, std::string_view name,
                                GatheredRegistry& registry) {
  progress.status("Processing ", infs.pathOf(name));
  ImportInfFile* inf = infs.load(name);
  if (!inf) return;
  inf->ExtractRegistrySettingsAddReg(registry.tree);
  inf->ExtractRegistrySettingsRegDlls(registry.commands);
}

/// Those that syssetup.inf names first, then the others.
std::vector<std::string> infSequence(InfDirectory& infs) {
  const ImportInfFile* setup = infs.load("syssetup.inf");
  std::vector<std::string> sequence = setup ? setup->ProcessInfsAlwaysSection() : std::vector<std::string>();
  const NameSet named(sequence.begin(), sequence.end());
  for (const std::string& name : infs.names()) {
    if (!named.contains(name)) sequence.push_back(name);
  }
  return sequence;
}

void ProcessNamedAddRegSectionInTxtSetupInf(Progress progress, InfDirectory& infs, RegistryTree& tree) {
  const ImportInfFile* setup = infs.load("txtsetup.inf");
  if (!setup) return;
  progress.status("Processing ", infs.pathOf(setup->name()));
  progress.say('\n');
  for (const InfLine& line : setup->file().lines(kHiveInfsSection)) {
    const std::vector<std::string> fileAndSection = line.list();
    if (fileAndSection.size() < 2) continue;
    if (const ImportInfFile* inf = infs.load(fileAndSection[0]))
      inf->ProcessNamedAddRegSection(fileAndSection[1], tree);
  }
}

GatheredRegistry gatherRegistry(Progress progress, InfDirectory& infs) {
  GatheredRegistry registry;
  progress.say("Extracting registry data...\n");
  for (const std::string& name : infSequence(infs)) {
    if (infs.load(name)) ExtractInfRegistrySettings(progress, infs, name, registry);
  }
  progress.say('\n');
  ProcessNamedAddRegSectionInTxtSetupInf(progress, infs, registry.tree);
  return registry;
}

void applyRows(Progress progress, const HivePatch& patch, const RegistryTree& tree, const HiveKey& root) {
  for (const HiveRow& row : patch.rows) {
    const std::string treeKey = joinPath(patch.root, row.key);
    const RegistryNode* node = tree.QueryPath(treeKey);
    if (!node) {
      progress.say("No keys found under ", treeKey, ".\n");
      continue;
    }
    // The current control set is a link that only a running system has.
    const HiveKey key = root.EnsureSubKey(text::replaceAll(row.key, "CurrentControlSet", "ControlSet001"));
    if (row.onlyValue.empty()) {
      PopulateHiveTree(*node, key);
    } else if (const NameValuePair* pair = node->findValue(row.onlyValue)) {
      key.SetValue(*pair);
    }
  }
  root.EnsureSubKey(patch.requiredKey);
}

void patchHive(Progress progress, InfDirectory& infs, const HivePatch& patch) {
  const auto file = disk::find(infs.pathOf(patch.hive));
  if (!file) return progress.say(infs.pathOf(patch.hive), " NOT FOUND.\n");
  const ImportInfFile* inf = infs.load(patch.inf);
  if (!inf) return;
  GatheredRegistry registry;
  progress.say("Extracting registry data from ", infs.pathOf(patch.inf), ".\n");
  inf->ProcessNamedAddRegSection("AddReg", registry.tree);
  progress.say(" Found ", registry.tree.CountAllNodes(), " keys.\n");
  if (registry.tree.FEmpty()) return;
  if (!patch.furtherInf.empty()) ExtractInfRegistrySettings(progress, infs, patch.furtherInf, registry);
  const HiveWriter writer(*file);
  applyRows(progress, patch, registry.tree, writer.GetRootKey());
  writer.Flush();
}

void EmitRegistryXmlPaths(const InfDirectory& infs, const RegistryTree& tree) {
  disk::write(infs.pathOf("regpaths.xml"), DumpRegTreeXMLPathsFile(tree));
  disk::write(infs.pathOf("regpaths.dat"), DumpRegTreeDataPathsFile(tree));
}

}  // namespace

bool ProcessPackageRegistryEntries(Progress progress, const std::string& directory, const Architecture& architecture) {
  InfDirectory infs(directory, architecture);
  bool patched = true;
  for (const HivePatch& patch : kHivePatches) {
    try {
      patchHive(progress, infs, patch);
    } catch (const std::system_error& error) {
      reportFailure(text::cat(infs.pathOf(patch.hive), ": ", error.what()));
      patched = false;
    }
  }
  const GatheredRegistry registry = gatherRegistry(progress, infs);
  progress.say("Writing Registry Dlls list to ", infs.pathOf("regdll.bat"), ".\n");
  if (!disk::isDirectory(directory)) return true;
  std::string batch = DumpRegTreeBatchFile(registry.tree);
  for (const std::string& command : registry.commands) batch += filterPaths(command) + "\r\n";
  disk::write(infs.pathOf("regdll.bat"), batch);
  disk::write(infs.pathOf("qmn.dat"), DumpRegTreeDatFile(registry.tree));
  return patched;
}

ComponentList ProcessPackageServiceEntries(Progress progress, InfDirectory& infs) {
  const GatheredRegistry registry = gatherRegistry(progress, infs);
  EmitRegistryXmlPaths(infs, registry.tree);
  return PopulateServices(registry.tree);
}

bool ProcessSecurityPolicyINF(const std::string& securityTemplate, const std::string& output,
                              const Architecture& architecture) {
  ImportInfFile inf(architecture);
  inf.LoadFile(securityTemplate);
  std::vector<std::string> records;
  inf.ExtractRegistryDACLs(records);
  std::string lines;
  for (const std::string& record : records) lines += record + '\n';
  try {
    output.empty() || output == "-" ? print(lines) : disk::write(output, lines);
    return true;
  } catch (const std::system_error& error) {
    std::cerr << output << ": " << error.code().message() << '\n';
    return false;
  }
}
