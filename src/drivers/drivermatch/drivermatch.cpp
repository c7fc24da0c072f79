#include "drivers/drivermatch/drivermatch.h"

#include "common/options/tool.h"
#include "common/paths.h"
#include "drivers/drivermatch/selection.h"
#include "jobtools/jobcontent/tool_support.h"

namespace {

struct Settings {
  std::string database = paths::repository();
  std::string pciIdFile;
  std::string moduleFile;
  int machineId = 0;
  int kernelId = 0;
  std::vector<std::string> seedPrefixes;
};

[[noreturn]] void failWithUsage() {
  tool::fail("drivermatch [-v] --kernel kernelID --machine machineID --pci-ids pcilist --modules modulelist [--db ",
             paths::repository().string(), "]");
}

options::Valued storeId(int& id, const char* what) {
  return [&id, what](const std::string& value) {
    const auto number = leadingNumber(value, 0);
    if (!number) {
      tool::say(tool::name, ": bad ", what, " argument ", value);
      failWithUsage();
    }
    id = *number;
  };
}

Settings readSettings(int argc, char** argv) {
  Settings settings;
  const auto addSeed = [&](const std::string& name) {
    if (!name.empty()) settings.seedPrefixes.push_back(name + '.');
  };
  const std::vector<options::Option> table = {
      {'p', {"pci-ids"}, storeDecoded(settings.pciIdFile)},
      {'m', {"modules"}, storeDecoded(settings.moduleFile)},
      {'d', {"db", "repository"}, storeDecoded(settings.database)},
      {'n', {"machine"}, storeId(settings.machineId, "machine")},
      {'k', {"kernel"}, storeId(settings.kernelId, "kernel")},
      {'s', {"seedmod"}, addSeed},
      {'v', {}, options::count(tool::verbosity)},
  };
  if (!options::parse(argc, argv, table, failWithUsage).operands.empty()) {
    tool::say(tool::name, ": extra arguments improper.");
    failWithUsage();
  }
  return settings;
}

PciIdSet devicesOf(const Settings& settings, Repo* repo) {
  if (!settings.pciIdFile.empty()) return read_pci_id_file(settings.pciIdFile);
  if (settings.machineId <= 0) tool::fail(tool::name, ": bad machine ID", settings.machineId);
  return read_machine_devices(repo, settings.machineId);
}

std::vector<ModuleCandidate> candidatesOf(const Settings& settings, Repo* repo) {
  if (!settings.moduleFile.empty()) return read_module_file(settings.moduleFile);
  if (settings.kernelId <= 0) tool::fail(tool::name, ": bad kernel ID", settings.kernelId);
  return read_kernel_modules(repo, settings.kernelId);
}

}  // namespace

int drivermatch(int argc, char** argv) {
  const Settings settings = readSettings(argc, argv);
  const auto repo = openRepository(settings.database);
  ModuleSelection selection(devicesOf(settings, repo.get()), settings.seedPrefixes);
  for (const ModuleCandidate& candidate : candidatesOf(settings, repo.get())) selection.examine(candidate, repo.get());
  selection.close_over_undefined_symbols();
  selection.print_selected_modules();
  return 0;
}
