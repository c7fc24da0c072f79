// The parts of Windows that setup can add or leave out, and its services: the records of shortcuts.xml.
#pragma once

#include <map>

#include "winharvest/base/progress.h"
#include "winharvest/inf/inf_directory.h"

/// An empty text and a number of kNotSet are absent. Names of components are in lower case.
struct OptionalComponent {
  static constexpr std::int32_t kNotSet = -1;

  std::string name;
  std::vector<std::string> needs;
  std::string description;
  std::string infFileName;

  // Of an optional component
  std::string parent;
  std::string dllName;
  std::string dllEntryPoint;
  std::int32_t value = kNotSet;
  /// The name under which the INF file is installed.
  std::string infTargetFileName;
  /// The component that the setup data was inherited from.
  std::string sysocName;

  // Of a service
  std::string displayName;
  std::int32_t serviceType = kNotSet;
  std::int32_t serviceStartType = kNotSet;
  std::int32_t serviceErrorControl = kNotSet;
  std::string serviceStartName;
  std::string serviceSecurity;
  std::string serviceSectionName;
};

/// By name.
using ComponentList = std::map<std::string, OptionalComponent, LessIgnoringCase>;

/// Adds the components that the INF file describes and the list lacks. False if it lists none.
bool FExtractOptionalComponent(const ImportInfFile& inf, ComponentList& components);

/// Gives each component the setup DLL that installs it, its own or an inherited one, and the installed name of its
/// INF file.
void ProcessSysocComponents(Progress progress, InfDirectory& infs, const FilePaths& setupFiles,
                            ComponentList& components);

/// A record for each service key of the tree.
ComponentList PopulateServices(const RegistryTree& tree);

/// Writes shortcuts.xml. A component without a setup DLL cannot be installed and is left out.
void EmitOptionalComponents(std::string_view directory, const ComponentList& components, const ComponentList& services);
