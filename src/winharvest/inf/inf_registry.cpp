// The registry keys and values of an INF file: AddReg, AddService and the access lists of a security template.
#include <algorithm>
#include <iostream>

#include "winharvest/inf/import_inf_file.h"

namespace {

constexpr std::uint32_t kKeyOnlyFlags = 0x10 | 0x2000;
constexpr std::uint32_t kTypeFlags = 0xFFFF0001;
constexpr std::uint32_t kAppendFlag = 0x8;

/// The first flag that is set decides.
constexpr std::pair<std::uint32_t, ControlKind> kControlFlags[] = {{0x2, ControlKindNoClobber},
                                                                   {0x4, ControlKindDeleteValue},
                                                                   {kAppendFlag, ControlKindAppend},
                                                                   {0x20, ControlKindOverwriteOnly}};

struct ServiceInstallSectionEntry {
  std::string_view key;
  DataKind kind;
  std::string_view valueName;
};

constexpr ServiceInstallSectionEntry kServiceInstallEntries[] = {
    {"DisplayName", DataKindString, "DisplayName"},
    {"Description", DataKindString, "Description"},
    {"ServiceType", DataKindDword, "Type"},
    {"StartType", DataKindDword, "Start"},
    {"ErrorControl", DataKindDword, "ErrorControl"},
    {"ServiceBinary", DataKindExpandString, "ImagePath"},
    {"StartName", DataKindString, "ObjectName"},
    {"LoadOrderGroup", DataKindString, "Group"},
    {"Dependencies", DataKindMultiString, "DependOnService"},
};

std::string_view StripTrailingServices(std::string_view section) {
  constexpr std::string_view kSuffix = ".Services";
  if (section.size() > kSuffix.size() && endsWithIgnoringCase(section, kSuffix)) section.remove_suffix(kSuffix.size());
  return section;
}

/// Flags that are none of the usual combinations carry the number of a registry type in their upper half.
DataKind kindOf(std::uint32_t flags) {
  const auto* traits = std::ranges::find(kDataKinds, flags & kTypeFlags, &DataKindTraits::infFlags);
  if (traits == std::end(kDataKinds)) {
    traits = std::ranges::find(kDataKinds, static_cast<int>(flags >> 16), &DataKindTraits::registryType);
  }
  return traits == std::end(kDataKinds) ? DataKindString : static_cast<DataKind>(traits - kDataKinds);
}

ControlKind controlOf(std::uint32_t flags) {
  for (const auto& [flag, control] : kControlFlags) {
    if (flags & flag) return control;
  }
  return ControlKindNone;
}

std::optional<RegistryValue> readValue(const InfLine& line, std::size_t field, DataKind kind) {
  if (kind == DataKindNone) return RegistryValue();
  if (kind == DataKindMultiString) return RegistryValue::multiString(line.list(field));
  if (kind == DataKindDword) {
    const auto number = line.integer(field);
    return number ? std::optional(RegistryValue::number(*number)) : std::nullopt;
  }
  const auto data = kind == DataKindBinary ? line.bytes(field) : line.field(field);
  return data ? std::optional(RegistryValue{kind, *data}) : std::nullopt;
}

/// For a line `root, subkey, name, flags, data...`. The first value of a name stands, unless a line appends to it.
void LoadAddRegNodeValue(const InfLine& line, RegistryNode& node) {
  constexpr std::size_t kDataField = 5;
  const std::uint32_t flags = line.integer(4).value_or(0);
  if (line.fieldCount() < kDataField || (flags & kKeyOnlyFlags)) return;
  auto value = readValue(line, kDataField, kindOf(flags));
  if (!value) return;
  const std::string name = *line.field(3);
  if (const NameValuePair* present = node.findValue(name)) {
    if (value->kind != DataKindMultiString || !(flags & kAppendFlag)) return;
    value->data.insert(0, RegistryValue::multiString(present->value.texts()).data);
    node.DeleteNamedValue(name);
  }
  value->control = controlOf(flags);
  if (value->control == ControlKindDeleteValue) {
    std::cerr << "WINHARVEST: unsupported controlKind " << value->control << " on line " << line.text() << ".\n";
  }
  node.AddTuple(name, std::move(*value));
}

/// Empty for an abbreviation that is none.
std::string_view rootNamed(std::string_view abbreviation) {
  for (const RegistryRoot& root : kRegistryRoots) {
    if (text::equalsIgnoringCase(root.abbreviation, abbreviation)) return root.name;
  }
  return "";
}

void loadServiceValue(const InfLine& line, RegistryNode& service) {
  for (const auto& [key, kind, valueName] : kServiceInstallEntries) {
    if (!line.hasKey(key) || service.findValue(valueName)) continue;
    if (const auto value = readValue(line, 1, kind)) service.AddTuple(valueName, *value);
  }
}

}  // namespace

void ImportInfFile::ProcessNamedAddRegSection(std::string_view section, RegistryTree& tree, std::string_view hkrRoot,
                                              bool onlyHkr) const {
  const std::string descriptor = DetermineSecurityAttributeForNamedSection(section);
  for (const InfLine& line : file_.lines(section)) {
    const bool isHkr = line.lowerField(1) == "hkr";
    const std::string_view root = isHkr ? hkrRoot : rootNamed(*line.field(1));
    const std::string subkey = withSlashes(line.field(2).value_or(""));
    if (root.empty() || subkey.empty() || (onlyHkr && !isHkr)) continue;
    LoadAddRegNodeValue(line, *tree.EnsurePath(joinPath(root, subkey), name_, descriptor));
  }
}

void ImportInfFile::ProcessNamedServiceInstallSection(std::string_view section, RegistryNode& service,
                                                      RegistryTree& tree) const {
  const std::string path = service.GetFullPath();
  const std::string securityPath = joinPath(path, "Security");
  // Services may share sections, so what counts as done is kept for each service.
  NameSet processed;
  for (const InfLine& line : file_.lines(section)) {
    if (line.hasKey("Security") && !tree.QueryPath(securityPath)) {
      tree.EnsurePath(securityPath, name_)->AddTuple("Security", {DataKindString, *line.field(1)});
    } else if (line.hasKey("AddReg")) {
      for (const std::string& named : newSections(line, processed)) ProcessNamedAddRegSection(named, tree, path, true);
    } else {
      loadServiceValue(line, service);
    }
  }
}

void ImportInfFile::ProcessAddServiceInfDirective(std::string_view section, const InfLine& line,
                                                  RegistryTree& tree) const {
  const std::string name = *line.field(1);
  const std::string path = joinPath(kServicesKey, name);
  if (name.empty() || tree.QueryPath(path)) return;
  RegistryNode& service = *tree.EnsurePath(path, name_);
  const std::string installSection = line.field(3).value_or("");
  if (installSection.empty()) return;
  ProcessNamedServiceInstallSection(installSection, service, tree);
  service.AddTuple("ServiceSectionName", {DataKindString, std::string(StripTrailingServices(section))});
}

void ImportInfFile::ExtractRegistrySettingsAddReg(RegistryTree& tree) {
  ProcessDirective("AddService", DirIds::CustomWithBackslashes, [&](const std::string& section, const InfLine& line) {
    ProcessAddServiceInfDirective(section, line, tree);
  });
  NameSet processed;
  ProcessDirective("AddReg", DirIds::CustomWithBackslashes, [&](const std::string& parent, const InfLine& line) {
    const std::string_view hkrRoot = StripTrailingServices(parent) == parent ? "" : kServicesKey;
    for (const std::string& section : newSections(line, processed)) ProcessNamedAddRegSection(section, tree, hkrRoot);
  });
}

void ImportInfFile::ExtractRegistryDACLs(std::vector<std::string>& records) {
  constexpr std::string_view kInheritedOnly = "D:AR";
  NameSet seen;
  for (const InfLine& line : file_.lines("Registry Keys")) {
    const auto descriptor = line.field(3);
    if (!descriptor) continue;
    const std::string record = text::cat("\\Registry\\", *line.field(1), '\n', *descriptor);
    if (seen.insert(record).second && *descriptor != kInheritedOnly) records.push_back(record);
  }
}
