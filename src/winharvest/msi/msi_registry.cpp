// The registry keys and values of a package: its Registry and ServiceInstall tables.
#include <cstdlib>

#include "winharvest/msi/import_msi_file.h"

namespace {

constexpr std::string_view kListSeparator = "[~]";

std::string fromHex(std::string_view digits) {
  std::string bytes;
  // As in any number, an odd digit is the first.
  for (std::size_t length = 2 - digits.size() % 2; !digits.empty(); length = 2) {
    const auto byte = text::toNumber<std::uint8_t>(digits.substr(0, length), 16);
    if (!byte) break;
    bytes += static_cast<char>(*byte);
    digits.remove_prefix(length);
  }
  return bytes;
}

/// A separator at the start alone appends to the value that is there, one at the end alone prepends.
void loadList(const std::string& name, std::string_view list, RegistryNode& node) {
  const RegistryValue separated{DataKindMultiString, text::replaceAll(list, kListSeparator, std::string(1, '\0'))};
  std::vector<std::string> texts = separated.texts();
  const bool appends = list.starts_with(kListSeparator);
  if (const NameValuePair* old = node.findValue(name); old && appends != list.ends_with(kListSeparator)) {
    const std::vector<std::string> oldTexts = old->value.texts();
    texts.insert(appends ? texts.begin() : texts.end(), oldTexts.begin(), oldTexts.end());
  }
  node.DeleteNamedValue(name);
  node.AddTuple(name, RegistryValue::multiString(texts));
}

void LoadRegistryValue(const std::string& name, std::string value, RegistryNode& node) {
  if (startsWithIgnoringCase(value, "#x")) return node.AddTuple(name, {DataKindBinary, fromHex(value.substr(2))});
  if (value.starts_with("#%")) return node.AddTuple(name, {DataKindExpandString, value.substr(2)});
  if (value.starts_with('#')) {
    value.erase(0, 1);
    if (!value.starts_with('#'))
      return node.AddTuple(name, RegistryValue::number(std::strtoll(value.c_str(), nullptr, 10)));
  }
  if (value.find(kListSeparator) != value.npos) return loadList(name, value, node);
  node.AddTuple(name, {DataKindString, value});
}

const RegistryRoot* rootNumbered(std::int32_t number) {
  constexpr std::int32_t kByInstallationContext = -1;
  constexpr std::int32_t kLocalMachine = 2;
  if (number == kByInstallationContext) number = kLocalMachine;
  return number >= 0 && number < std::ssize(kRegistryRoots) ? &kRegistryRoots[number] : nullptr;
}

enum ServiceField {
  kName = 1,
  kDisplayName,
  kServiceType,
  kStartType,
  kErrorControl,
  kLoadOrderGroup,
  kDependencies,
  kStartName,
  kComponent,
  kDescription
};

}  // namespace

void ImportMsiFile::ExtractRegistrySettingsAddReg(RegistryTree& tree) {
  if (!isLoaded()) return;
  if (database_->FCheckTableColumnExists("Registry", "Registry")) ProcessRegistryTable(tree);
  if (database_->FCheckTableColumnExists("ServiceInstall", "ServiceInstall")) ProcessServiceInstallTable(tree);
}

void ImportMsiFile::ProcessRegistryTable(RegistryTree& tree) const {
  for (const MsiRecord& row :
       database_->query("SELECT Root, `Key`, Name, Value, Component_ FROM Registry", progress_)) {
    const RegistryRoot* root = rootNumbered(row.GetIntegerField(1));
    if (!root || !engine_->FShouldInstallComponent(row.GetStringField(5))) continue;
    const std::string key = withSlashes(DeformatString(row.GetStringField(2)));
    const std::string name = DeformatString(row.GetStringField(3));
    const std::string value = row.GetStringField(4);
    // Without a value these names say when the key is to be created ("+"), removed ("-") or both ("*").
    if (key.empty() || (value.empty() && name == "-")) continue;
    RegistryNode& node = *tree.EnsurePath(joinPath(root->name, key));
    if (value.empty() && (name == "+" || name == "*")) continue;
    LoadRegistryValue(name, value.find(kListSeparator) == value.npos ? DeformatString(value) : value, node);
  }
}

void ImportMsiFile::ProcessServiceInstallTable(RegistryTree& tree) const {
  const std::string sql = text::cat(
      "SELECT Name, DisplayName, ServiceType, StartType, ErrorControl, LoadOrderGroup, Dependencies, StartName, "
      "Component_",
      database_->FCheckTableColumnExists("ServiceInstall", "Description") ? ", Description" : "",
      " FROM ServiceInstall");
  for (const MsiRecord& row : database_->query(sql, progress_)) {
    if (!engine_->FShouldInstallComponent(row.GetStringField(kComponent))) continue;
    const std::string key = joinPath(kServicesKey, DeformatString(row.GetStringField(kName)));
    addServiceValues(row, *tree.EnsurePath(key, msiBaseName(path_) + ".inf"));
  }
}

void ImportMsiFile::addServiceValues(const MsiRecord& row, RegistryNode& service) const {
  const auto formatted = [&](ServiceField field) { return DeformatString(row.GetStringField(field)); };
  const auto addUnlessEmpty = [&](std::string_view name, const RegistryValue& value) {
    if (!value.data.empty()) service.AddTuple(name, value);
  };
  addUnlessEmpty("DisplayName", {DataKindString, formatted(kDisplayName)});
  addUnlessEmpty("Description", {DataKindString, formatted(kDescription)});
  addUnlessEmpty("ObjectName", {DataKindString, formatted(kStartName)});
  addUnlessEmpty("Group", {DataKindString, formatted(kLoadOrderGroup)});
  service.AddTuple("Type", RegistryValue::number(row.GetIntegerField(kServiceType)));
  service.AddTuple("Start", RegistryValue::number(row.GetIntegerField(kStartType)));
  service.AddTuple("ErrorControl", RegistryValue::number(row.GetIntegerField(kErrorControl)));
  const RegistryValue dependencies{DataKindMultiString, formatted(kDependencies)};
  addUnlessEmpty("DependOnService", RegistryValue::multiString(dependencies.texts()));
  addUnlessEmpty("ImagePath", {DataKindExpandString, GetPathFromComponent(row.GetStringField(kComponent))});
}
