#include "winharvest/msi/installer_engine.h"

#include <algorithm>

#include "winharvest/base/strings.h"
#include "winharvest/msi/expressions.h"

namespace {

constexpr int kShortSourceNames = 0x1;
constexpr int kCompressedSource = 0x2;

constexpr struct {
  std::string_view property;
  std::string_view path;
  /// Where a 64-bit system has it, if that differs.
  std::string_view path64 = {};
} kStandardFolders[] = {
    {"ROOTDRIVE", ""},
    {"WindowsVolume", ""},
    {"WindowsFolder", "windows"},
    {"SystemFolder", "windows/system32", "windows/syswow64"},
    {"System64Folder", "windows/system32"},
    {"System16Folder", "windows/system"},
    {"FontsFolder", "windows/Fonts"},
    {"TempFolder", "windows/temp"},
    {"ProgramFilesFolder", "Program Files", "Program Files (x86)"},
    {"ProgramFiles64Folder", "Program Files"},
    {"CommonFilesFolder", "Program Files/Common Files", "Program Files (x86)/Common Files"},
    {"CommonFiles64Folder", "Program Files/Common Files"},
    {"CommonAppDataFolder", "Documents and Settings/All Users/Application Data"},
    {"DesktopFolder", "Documents and Settings/All Users/Desktop"},
    {"FavoritesFolder", "Documents and Settings/All Users/Favorites"},
    {"TemplateFolder", "Documents and Settings/All Users/Templates"},
    {"StartMenuFolder", "Documents and Settings/All Users/Start Menu"},
    {"ProgramMenuFolder", "Documents and Settings/All Users/Start Menu/Programs"},
    {"StartupFolder", "Documents and Settings/All Users/Start Menu/Programs/Startup"},
    {"AdminToolsFolder", "Documents and Settings/All Users/Start Menu/Programs/Administrative Tools"},
    {"AppDataFolder", "Documents and Settings/Default User/Application Data"},
    {"LocalAppDataFolder", "Documents and Settings/Default User/Local Settings/Application Data"},
    {"PersonalFolder", "Documents and Settings/Default User/My Documents"},
    {"MyPicturesFolder", "Documents and Settings/Default User/My Documents/My Pictures"},
    {"NetHoodFolder", "Documents and Settings/Default User/NetHood"},
    {"PrintHoodFolder", "Documents and Settings/Default User/PrintHood"},
    {"RecentFolder", "Documents and Settings/Default User/Recent"},
    {"SendToFolder", "Documents and Settings/Default User/SendTo"},
};

/// With single backslashes, and one at the end.
std::string asDirectory(std::string_view path) {
  std::string directory;
  for (const std::string& name : text::words(path, "/\\")) {
    if (name != ".") directory += name + '\\';
  }
  return directory;
}

}  // namespace

std::string ExtractLongFileName(std::string_view name) { return std::string(name.substr(name.rfind('|') + 1)); }

InstallerEngine::InstallerEngine(const MsiDatabase& database, bool is64Bit) {
  for (const MsiRecord& row : database.query("SELECT Property, Value FROM Property")) {
    SetProperty(row.GetStringField(1), row.GetStringField(2));
  }
  setStandardProperties(is64Bit);
  loadDirectories(database);
  for (const MsiRecord& row : database.query("SELECT Component, Directory_, `Condition` FROM Component")) {
    components_[row.GetStringField(1)] = {row.GetStringField(2), row.GetStringField(3)};
  }
  for (const MsiRecord& row : database.query("SELECT File, Component_, FileName FROM File")) {
    const File& file =
        files_[row.GetStringField(1)] = {row.GetStringField(2), ExtractLongFileName(row.GetStringField(3))};
    const auto owner = components_.find(file.component);
    if (owner != components_.end() && owner->second.firstFileName.empty()) owner->second.firstFileName = file.name;
  }
}

void InstallerEngine::setStandardProperties(bool is64Bit) {
  for (const auto& [property, path, path64] : kStandardFolders) {
    SetProperty(std::string(property), asDirectory(joinPath("C:", is64Bit && !path64.empty() ? path64 : path)));
  }
  SetProperty("AdminUser", "1");
  SetProperty("Privileged", "1");
  SetProperty("VersionMsi", "3.01");
  SetProperty("UILevel", "2");           // none
  SetProperty("MsiNTProductType", "3");  // a server
  SetProperty("Intel", "6");
  if (is64Bit) SetProperty("Msix64", "6");
}

void InstallerEngine::loadDirectories(const MsiDatabase& database) {
  const int sourceType = database.sourceType();
  for (const MsiRecord& row : database.query("SELECT Directory, Directory_Parent, DefaultDir FROM Directory")) {
    const std::string key = row.GetStringField(1);
    const std::vector<std::string> names = text::split(row.GetStringField(3), ':');
    const std::string& source = names.back();
    Directory& directory = directories_[key];
    if (row.GetStringField(2) != key) directory.parent = row.GetStringField(2);
    directory.targetName = ExtractLongFileName(names.front());
    // Whatever a compressed package keeps outside its cabinets lies right beside it.
    if (sourceType & kCompressedSource) continue;
    directory.sourceName =
        sourceType & kShortSourceNames ? source.substr(0, source.find('|')) : ExtractLongFileName(source);
  }
}

bool InstallerEngine::setDirectory(const std::string& directory, std::string_view formatted) {
  const std::string path = format(formatted);
  if (path.empty() || !directories_.contains(directory)) return false;
  SetProperty(directory, asDirectory(path));
  return true;
}

std::set<std::string> InstallerEngine::selectFeatures(const MsiDatabase& database) const {
  std::map<std::string, std::int32_t> levels;
  std::multimap<std::string, std::string> children;
  for (const MsiRecord& row : database.query("SELECT Feature, Feature_Parent, Level FROM Feature")) {
    levels[row.GetStringField(1)] = row.GetIntegerField(3);
    children.emplace(row.GetStringField(2), row.GetStringField(1));
  }
  for (const MsiRecord& row : database.query("SELECT Feature_, Level, `Condition` FROM `Condition`")) {
    if (evaluate(row.GetStringField(3)) == true) levels[row.GetStringField(1)] = row.GetIntegerField(2);
  }
  const std::int32_t installLevel = text::toNumber<std::int32_t>(storedProperty("INSTALLLEVEL")).value_or(1);
  std::set<std::string> selected;
  for (std::vector<std::string> parents{""}; !parents.empty();) {
    const auto [first, last] = children.equal_range(parents.back());
    parents.pop_back();
    for (auto child = first; child != last; ++child) {
      const std::string& feature = child->second;
      const std::int32_t level = levels[feature];
      if (level > 0 && level <= installLevel && selected.insert(feature).second) parents.push_back(feature);
    }
  }
  return selected;
}

void InstallerEngine::CostFinalize(const MsiDatabase& database) {
  const std::set<std::string> features = selectFeatures(database);
  for (const MsiRecord& row : database.query("SELECT Feature_, Component_ FROM FeatureComponents")) {
    const auto component = components_.find(row.GetStringField(2));
    if (component == components_.end() || !features.contains(row.GetStringField(1))) continue;
    if (evaluate(component->second.condition) != false) installed_.insert(component->first);
  }
}

std::string InstallerEngine::GetDirectoryFromComponent(const std::string& component) const {
  return components_.contains(component) ? components_.at(component).directory : "";
}

std::string InstallerEngine::GetFileNameFromComponent(const std::string& component) const {
  return components_.contains(component) ? components_.at(component).firstFileName : "";
}

std::vector<std::string> InstallerEngine::ancestry(std::string directory, const auto& isEnough) const {
  std::vector<std::string> chain;
  while (directories_.contains(directory) && chain.size() < directories_.size()) {
    chain.push_back(directory);
    const std::string& parent = directories_.at(directory).parent;
    if (parent.empty() || isEnough(directory)) return {chain.rbegin(), chain.rend()};
    directory = parent;
  }
  return {};
}

std::string InstallerEngine::targetPath(const std::string& directory) const {
  const auto isPlaced = [&](const std::string& key) { return !storedProperty(key).empty(); };
  const std::vector<std::string> chain = ancestry(directory, isPlaced);
  if (chain.empty()) return "";
  std::string path = storedProperty(isPlaced(chain.front()) ? chain.front() : "ROOTDRIVE");
  for (std::size_t i = 1; i < chain.size(); ++i) path += '\\' + directories_.at(chain[i]).targetName;
  return asDirectory(path);
}

std::optional<std::string> InstallerEngine::sourcePath(const std::string& directory) const {
  const std::vector<std::string> chain = ancestry(directory, [](const std::string&) { return false; });
  if (chain.empty()) return std::nullopt;
  std::string below;
  for (std::size_t i = 1; i < chain.size(); ++i) below += asDirectory(directories_.at(chain[i]).sourceName);
  return below;
}

std::string InstallerEngine::storedProperty(const std::string& name) const {
  return properties_.contains(name) ? properties_.at(name) : "";
}

std::string InstallerEngine::ResolveProperty(const std::string& name) const {
  return directories_.contains(name) ? targetPath(name) : storedProperty(name);
}

std::optional<bool> InstallerEngine::evaluate(std::string_view condition) const {
  return evaluateCondition(condition, [&](const std::string& name) -> std::string {
    // Conditions are judged while nothing is installed (2) and no action has been chosen (-1).
    if (name.starts_with('?') || name.starts_with('!')) return "2";
    if (name.starts_with('$') || name.starts_with('&')) return "-1";
    return ResolveProperty(name);
  });
}

std::string InstallerEngine::format(std::string_view text) const {
  return formatText(text, [&](const std::string& name) -> std::string {
    if (name.starts_with('$')) return targetPath(GetDirectoryFromComponent(name.substr(1)));
    if (!name.starts_with('#') && !name.starts_with('!')) return ResolveProperty(name);
    const auto file = files_.find(name.substr(1));
    return file == files_.end() ? ""
                                : targetPath(GetDirectoryFromComponent(file->second.component)) + file->second.name;
  });
}
