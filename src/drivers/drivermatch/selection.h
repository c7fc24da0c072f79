// Choosing modules: those that drive a device or are asked for, and those that define the symbols which these use.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "drivers/drivermatch/inputs.h"
#include "drivers/objects/object_context.h"

class ModuleSelection {
 public:
  /// A seed prefix selects every module whose file name begins with it.
  ModuleSelection(PciIdSet devices, std::vector<std::string> seedPrefixes)
      : devices_(std::move(devices)), seedPrefixes_(std::move(seedPrefixes)) {}

  /// Of several candidates that define a symbol, the last one examined provides it.
  void examine(const ModuleCandidate& candidate, Repo* repo);
  void close_over_undefined_symbols();
  /// Providers first, each name followed by a blank.
  void print_selected_modules();

 private:
  /// A module's position among the candidates.
  using Sequence = std::size_t;

  /// Only what the closure needs outlives the examination, so that a kernel's images are never in memory together.
  struct ModuleObject {
    std::string path;
    std::vector<std::string> undefinedSymbols = {};
    std::set<Sequence> providers = {};
    bool selected = false;
    bool visited = false;
    bool printed = false;
  };

  void register_defined_symbols(const ObjectContext& context, Sequence sequence);
  bool match_seed_modules(const std::string& path) const;
  void select(Sequence sequence);
  void print_one_obj(ModuleObject& module);

  PciIdSet devices_;
  std::vector<std::string> seedPrefixes_;
  std::vector<ModuleObject> modules_;
  std::vector<Sequence> selected_;
  std::map<std::string, Sequence> symbolProviders_;
};
