#include "winharvest/inf/optional_components.h"

#include "winharvest/base/disk.h"

namespace {

OptionalComponent& addRecord(ComponentList& list, std::string_view name, std::string_view infFileName) {
  OptionalComponent& record = list[std::string(name)];
  record.name = text::lower(name);
  record.infFileName = infFileName;
  return record;
}

void addNeeds(OptionalComponent& record, const std::vector<std::string>& names) {
  for (const std::string& name : names) record.needs.push_back(text::lower(name));
}

/// For lines `name = DLL, entry point, INF, hide, value`.
void UpdateComponents(const InfFile& inf, ComponentList& components) {
  for (const InfLine& line : inf.lines("Components")) {
    const auto named = components.find(line.field(0).value_or(""));
    const auto value = line.integer(5);
    if (named == components.end() || !value) continue;
    named->second.dllName = *line.field(1);
    named->second.dllEntryPoint = *line.field(2);
    named->second.value = *value;
  }
}

const OptionalComponent* FindSysocSourceInInf(const ComponentList& components, const OptionalComponent& heir) {
  const OptionalComponent* child = nullptr;
  for (const auto& [name, other] : components) {
    if (other.dllEntryPoint.empty() || !text::equalsIgnoringCase(other.infFileName, heir.infFileName)) continue;
    if (other.parent.empty()) return &other;
    if (!child) child = &other;
  }
  return child;
}

const OptionalComponent* FindSysocSourceAncestor(const ComponentList& components, const OptionalComponent& heir) {
  const OptionalComponent* current = &heir;
  // A chain that is longer than the list has run into a loop.
  for (std::size_t steps = 0; steps < components.size(); ++steps) {
    const auto parent = components.find(current->parent);
    if (parent == components.end()) break;
    current = &parent->second;
    if (!current->dllEntryPoint.empty()) return current;
  }
  return nullptr;
}

void CopySysocInfo(const OptionalComponent& source, OptionalComponent& heir) {
  heir.dllName = source.dllName;
  heir.dllEntryPoint = source.dllEntryPoint;
  heir.value = source.value;
  heir.infTargetFileName = source.infFileName;
  heir.sysocName = source.sysocName.empty() ? source.name : source.sysocName;
}

/// Top-level components inherit within their INF file; then the others inherit from their ancestors.
void ResolveSysocInfo(Progress progress, ComponentList& components) {
  for (const bool topLevel : {true, false}) {
    for (auto& [name, heir] : components) {
      if (!heir.dllEntryPoint.empty() || heir.parent.empty() != topLevel) continue;
      if (const auto* source = (topLevel ? FindSysocSourceInInf : FindSysocSourceAncestor)(components, heir)) {
        CopySysocInfo(*source, heir);
      } else {
        progress.warn("WINHARVEST: missing sysocmgr parameters for ", heir.name, ".\n");
      }
    }
  }
}

void FixupTargetInfFileNames(const FilePaths& setupFiles, ComponentList& components) {
  for (auto& [name, component] : components) {
    const auto installed = setupFiles.GetTargetFileName(joinPath("windows/inf", component.infFileName));
    if (installed && !text::equalsIgnoringCase(*installed, component.infFileName)) {
      component.infTargetFileName = *installed;
    } else if (text::equalsIgnoringCase(component.infFileName, "reminst.inf")) {
      component.infTargetFileName = "ocmri.inf";
    }
  }
}

void describeService(const RegistryNode& key, OptionalComponent& service) {
  for (const auto& [name, value] : key.values()) {
    const std::string lower = text::lower(name);
    const auto number = static_cast<std::int32_t>(value.dword);
    if (lower == "description") service.description = value.text();
    if (lower == "displayname") service.displayName = text::replaceAll(value.text(), "&", "+");
    if (lower == "dependonservice") addNeeds(service, value.texts());
    if (lower == "type") service.serviceType = number;
    if (lower == "start") service.serviceStartType = number;
    if (lower == "errorcontrol") service.serviceErrorControl = number;
    if (lower == "objectname") service.serviceStartName = value.text();
    if (lower == "servicesectionname") service.serviceSectionName = value.text();
  }
  const auto subkey = key.children().find("Security");
  const NameValuePair* security = subkey == key.children().end() ? nullptr : subkey->second->findValue("Security");
  if (security && security->value.kind != DataKindBinary) service.serviceSecurity = security->value.text();
}

std::string xmlRecord(std::string_view element, const OptionalComponent& record) {
  const auto number = [](std::int32_t n) { return n == OptionalComponent::kNotSet ? "" : std::to_string(n); };
  const auto unless = [](const std::string& text, const std::string& same) {
    return text::equalsIgnoringCase(text, same) ? "" : text;
  };
  const std::tuple<std::string_view, std::string_view, std::string> fields[] = {
      {"Name", "n", record.name},
      {"SysocName", "sn", unless(record.sysocName, record.name)},
      {"Description", "d", record.description},
      {"DisplayName", "dn", record.displayName},
      {"INF", "i", record.infFileName},
      {"TargetINF", "ti", unless(record.infTargetFileName, record.infFileName)},
      {"Parent", "p", record.parent},
      {"DllName", "d", record.dllName},
      {"DllEntryPoint", "e", record.dllEntryPoint},
      {"Value", "v", number(record.value)},
      {"ServiceType", "svcType", number(record.serviceType)},
      {"ServiceStartType", "svcStartType", number(record.serviceStartType)},
      {"ServiceErrorControl", "svcErrorControl", number(record.serviceErrorControl)},
      {"ServiceStartName", "svcStartName", record.serviceStartName},
      {"ServiceSecurity", "svcSecurity", record.serviceSecurity},
      {"ServiceSectionName", "svcSectionName", record.serviceSectionName},
  };
  std::string xml = text::cat("\t<", element, ">\n");
  for (const auto& [tag, attribute, value] : fields) {
    if (!value.empty()) xml += namedXmlTag(2, tag, attribute, value);
  }
  if (!record.needs.empty()) {
    xml += "\t\t<NeedsList>\n";
    for (const std::string& needed : record.needs) xml += namedXmlTag(3, "Needs", "n", needed);
    xml += "\t\t</NeedsList>\n";
  }
  return text::cat(xml, "\t</", element, ">\n");
}

}  // namespace

bool FExtractOptionalComponent(const ImportInfFile& inf, ComponentList& components) {
  const auto listed = inf.file().lines("Optional Components");
  for (const InfLine& entry : listed) {
    const std::string name = *entry.field(1);
    if (name.empty() || components.contains(name) || !inf.file().hasSection(name)) continue;
    OptionalComponent& component = addRecord(components, name, inf.name());
    for (const InfLine& line : inf.file().lines(name)) {
      if (line.hasKey("Needs")) addNeeds(component, line.list());
      if (line.hasKey("OptionDesc")) component.description = *line.field(1);
      if (line.hasKey("Parent")) component.parent = *line.lowerField(1);
    }
  }
  return !listed.empty();
}

void ProcessSysocComponents(Progress progress, InfDirectory& infs, const FilePaths& setupFiles,
                            ComponentList& components) {
  for (const std::string& name : infs.names()) {
    if (const ImportInfFile* inf = infs.load(name)) UpdateComponents(inf->file(), components);
  }
  ResolveSysocInfo(progress, components);
  FixupTargetInfFileNames(setupFiles, components);
}

ComponentList PopulateServices(const RegistryTree& tree) {
  ComponentList services;
  if (const RegistryNode* parent = tree.QueryPath(kServicesKey)) {
    for (const auto& [name, key] : parent->children()) {
      describeService(*key, addRecord(services, name, key->GetInfFileName()));
    }
  }
  return services;
}

void EmitOptionalComponents(std::string_view directory, const ComponentList& components,
                            const ComponentList& services) {
  std::string xml = "<ShortcutsFile>\n";
  for (const auto& [name, component] : components) {
    if (!component.dllEntryPoint.empty()) xml += xmlRecord("OptionalComponent", component);
  }
  for (const auto& [name, service] : services) xml += xmlRecord("Service", service);
  disk::write(joinPath(directory, "shortcuts.xml"), xml + "</ShortcutsFile>\n");
}
