#include "drivers/drivermatch/selection.h"

#include <elf.h>

#include <algorithm>
#include <iostream>
#include <utility>

#include "common/options/tool.h"
#include "drivers/drivermatch/pci_table.h"
#include "drivers/objects/object_readers.h"
#include "jobtools/jobcontent/stored_paths.h"

using tool::trace;

namespace {

/// Whatever symbols could be read are used; the engine reports what went wrong.
ObjectHeader load_module_image(ObjectContext& context) {
  ObjectHeader header;
  if (readObjectHeader(context) == SODEPS_OK && readSectionHeaders(context, header) == SODEPS_OK)
    loadSymbols(context, header);
  return header;
}

std::string_view moduleName(std::string_view path) {
  const std::string_view file = lastComponent(path);
  for (const char* suffix : {".ko", ".o"}) {
    if (const auto end = file.find(suffix); end != std::string_view::npos) return file.substr(0, end);
  }
  return {};
}

}  // namespace

void ModuleSelection::examine(const ModuleCandidate& candidate, Repo* repo) {
  const Sequence sequence = modules_.size();
  modules_.push_back({candidate.path});
  ObjectContext context(candidate.dentry, candidate.path, repo);
  const ObjectHeader header = load_module_image(context);
  register_defined_symbols(context, sequence);
  if (drivesAnyOf(context, header, devices_) || match_seed_modules(candidate.path)) {
    trace(1, "Added to module list:  ", candidate.path, " Because handles pci id");
    select(sequence);
  }
}

void ModuleSelection::register_defined_symbols(const ObjectContext& context, Sequence sequence) {
  for (const auto& [name, symbol] : context.fo_symbols) {
    if (!symbol.defined) {
      trace(3, "Symbol ", name, " not added, not defined from ", context.fo_path);
      modules_[sequence].undefinedSymbols.push_back(name);
    } else if (symbol.binding == STB_GLOBAL) {
      trace(3, "Symbol ", name, " added from ", context.fo_path, ", addr = ", symbol.value, ", size = ", symbol.size,
            ", offset = 0");
      symbolProviders_[name] = sequence;
    }
  }
}

bool ModuleSelection::match_seed_modules(const std::string& path) const {
  return std::ranges::any_of(seedPrefixes_,
                             [&](const std::string& seed) { return lastComponent(path).starts_with(seed); });
}

void ModuleSelection::select(Sequence sequence) {
  modules_[sequence].selected = true;
  selected_.push_back(sequence);
}

void ModuleSelection::close_over_undefined_symbols() {
  // By index, because the list grows on the way.
  for (std::size_t i = 0; i < selected_.size(); ++i) {
    ModuleObject& module = modules_[selected_[i]];
    for (const std::string& symbol : module.undefinedSymbols) {
      const auto found = symbolProviders_.find(symbol);
      if (found == symbolProviders_.end()) continue;
      const Sequence provider = found->second;
      module.providers.insert(provider);
      if (modules_[provider].selected) continue;
      trace(1, "Added to module list: ", modules_[provider].path,
            " Because resolves external reference to: ", module.path);
      select(provider);
    }
  }
}

void ModuleSelection::print_selected_modules() {
  for (const Sequence sequence : selected_) {
    if (!modules_[sequence].visited) print_one_obj(modules_[sequence]);
  }
}

void ModuleSelection::print_one_obj(ModuleObject& module) {
  for (const Sequence provider : module.providers) {
    if (!std::exchange(modules_[provider].visited, true)) print_one_obj(modules_[provider]);
  }
  if (std::exchange(module.printed, true)) return;
  std::cout << moduleName(module.path) << ' ';
  trace(1, "print_one_obj: emitting '", moduleName(module.path), "'");
}
