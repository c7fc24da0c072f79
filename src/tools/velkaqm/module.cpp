#include "tools/velkaqm/module.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "common/options/tool.h"
#include "common/paths.h"
#include "libqmcgen/path_names.h"

namespace {

std::string modulesDirectory() { return paths::installed("share/velka/modules"); }

/// Nothing if the module is for another family. Otherwise the more it names, the higher.
std::optional<int> fit(const VelkaSystemType& type, const VelkaSystemType& family) {
  struct Field {
    const char* VelkaSystemType::*member;
    int weight;
  };
  constexpr Field kFields[] = {
      {&VelkaSystemType::name, 3}, {&VelkaSystemType::version, 2}, {&VelkaSystemType::arch, 1}};
  int score = 0;
  for (const auto& [member, weight] : kFields) {
    if (!(type.*member)) continue;
    if (!text::equalsIgnoringCase(type.*member, family.*member)) return std::nullopt;
    score += weight;
  }
  return score;
}

}  // namespace

std::string programName() { return safe_basename(tool::name); }

std::vector<std::string> moduleFiles() {
  std::vector<std::string> files;
  std::error_code unreadable;
  for (const auto& entry : std::filesystem::directory_iterator(modulesDirectory(), unreadable)) {
    if (entry.path().native().ends_with(".so")) files.push_back(entry.path().filename());
  }
  std::ranges::sort(files);
  if (files.empty()) tool::say(programName(), ": no modules found in plugins directory (", modulesDirectory(), ')');
  return files;
}

void VelkaModule::Closer::operator()(void* handle) const { dlclose(handle); }

std::optional<VelkaModule> VelkaModule::load(const std::string& file) {
  // Loading runs code, so a name may not lead out of the directory.
  if (file.find('/') != std::string::npos) return std::nullopt;
  const std::string path = text::cat(modulesDirectory(), '/', file);
  if (path.size() >= PATH_MAX) {
    tool::say(programName(), ": path exceeds the maximum path size");
    return std::nullopt;
  }

  VelkaModule loaded;
  loaded.handle_.reset(dlopen(path.c_str(), RTLD_LAZY));
  if (!loaded.handle_) return std::nullopt;
  const auto symbol = [&](const char* name) { return dlsym(loaded.handle_.get(), name); };
  loaded.version_ = static_cast<const VelkaApiVersion*>(symbol("VELKA_api_version"));
  loaded.systemType_ = static_cast<const VelkaSystemType*>(symbol("VELKA_system_type"));
  loaded.handlers_ = static_cast<const VelkaFunctionTable*>(symbol("VELKA_api_function_table"));
  if (!loaded.version_ || !loaded.systemType_ || !loaded.handlers_ || !symbol("VELKA_system_scores"))
    return std::nullopt;
  if (loaded.version_->major != 1 && loaded.version_->minor != 0) return std::nullopt;
  return loaded;
}

std::optional<VelkaModule> VelkaModule::choose(const VelkaSystemType& family) {
  std::optional<VelkaModule> choice;
  int bestScore = -1;
  for (const std::string& file : moduleFiles()) {
    auto candidate = load(file);
    if (!candidate) continue;
    if (const auto score = fit(candidate->systemType(), family); score > bestScore) {
      bestScore = *score;
      choice = std::move(candidate);
    }
  }
  return choice;
}

void callHandler(VelkaHandler handler, std::vector<QMVelka> packages, std::vector<QMExclusion>& exclusions) {
  const auto count = static_cast<std::int32_t>(packages.size());
  VelkaList input{count, count, packages.empty() ? nullptr : packages.data()};
  VelkaList output{};
  const bool succeeded = handler(&output, &input) == 1;
  const std::unique_ptr<QMExclusion[]> records(static_cast<QMExclusion*>(output.items));
  if (succeeded) exclusions.insert(exclusions.end(), records.get(), records.get() + output.count);
}
