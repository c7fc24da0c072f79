// Registry keys with their values; also used as a plain tree of directory names.
//
// Lookups ignore case and a node keeps its first spelling. Siblings and values are sorted, and every output follows
// that order. Only "/" separates the components of a path.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "winharvest/base/strings.h"

inline constexpr std::string_view kServicesKey = "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services";

struct RegistryRoot {
  std::string_view name;
  std::string_view abbreviation;
  std::string_view nativePath;
};

/// In the order in which Windows Installer numbers them.
inline constexpr RegistryRoot kRegistryRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", R"(\Registry\Machine\Software\Classes)"},
    {"HKEY_CURRENT_USER", "HKCU", R"(\Registry\User\.Default)"},
    {"HKEY_LOCAL_MACHINE", "HKLM", R"(\Registry\Machine)"},
    {"HKEY_USERS", "HKU", R"(\Registry\User)"},
};

enum DataKind {
  DataKindString,
  DataKindDword,
  DataKindBinary,
  DataKindExpandString,
  DataKindMultiString,
  DataKindNone
};

struct DataKindTraits {
  std::string_view name;
  /// The number that Windows gives the type.
  int registryType;
  /// The type bits of an AddReg line.
  std::uint32_t infFlags;
};

/// Indexed by DataKind.
inline constexpr DataKindTraits kDataKinds[] = {
    {"REG_SZ", 1, 0x0},           {"REG_DWORD", 4, 0x10001}, {"REG_BINARY", 3, 0x1}, {"REG_EXPAND_SZ", 2, 0x20000},
    {"REG_MULTI_SZ", 7, 0x10000}, {"REG_NONE", 0, 0x20001},
};

/// How a value is applied to a registry that exists.
enum ControlKind {
  ControlKindNone,
  ControlKindNoClobber,
  ControlKindDeleteValue,
  ControlKindAppend,
  ControlKindOverwriteOnly
};

struct RegistryValue {
  DataKind kind = DataKindNone;
  /// A text or raw bytes. Each text of a multi-string is followed by a NUL.
  std::string data = {};
  std::uint32_t dword = 0;
  ControlKind control = ControlKindNone;

  static RegistryValue number(std::uint32_t dword) { return {.kind = DataKindDword, .dword = dword}; }
  static RegistryValue multiString(const std::vector<std::string>& texts);

  /// The text, or the first one of a multi-string.
  std::string_view text() const { return data.c_str(); }
  /// The texts of a multi-string, or the one of a string.
  std::vector<std::string> texts() const;
  /// The data as a hive holds it.
  std::string stored() const;
};

struct NameValuePair {
  /// Empty for the default value.
  std::string name;
  RegistryValue value;
};

class RegistryNode {
 public:
  using Children = std::map<std::string, RegistryNode*, LessIgnoringCase>;

  RegistryNode(std::string_view infFileName, std::string_view component, const RegistryNode* parent)
      : infFileName_(infFileName), component_(component), parent_(parent) {}

  /// A value goes before those of the same name, which stay.
  void AddTuple(std::string_view name, RegistryValue value);
  void DeleteNamedValue(std::string_view name);
  const NameValuePair* findValue(std::string_view name) const;
  const std::vector<NameValuePair>& values() const { return values_; }

  const std::string& GetPathComponent() const { return component_; }
  /// The INF file that brought the node into being.
  const std::string& GetInfFileName() const { return infFileName_; }
  const std::string& GetSecurityDescriptor() const { return securityDescriptor_; }
  /// The INF files that named this very key, in their order.
  const std::vector<std::string>& providers() const { return providers_; }

  std::string GetFullPath() const { return GetPartialPath(nullptr); }
  std::string GetPartialPath(const RegistryNode* ancestor) const;

  const Children& children() const { return children_; }
  /// This node and all below it, each before its children.
  std::vector<const RegistryNode*> subtree() const;

 private:
  friend class RegistryTree;

  void RecordProviderName(std::string_view name);

  std::string infFileName_;
  std::string component_;
  std::string securityDescriptor_;
  std::vector<NameValuePair> values_;
  std::vector<std::string> providers_;
  const RegistryNode* parent_;
  Children children_;
};

/// A path ends at its first empty component.
class RegistryTree {
 public:
  RegistryTree() = default;
  RegistryTree(RegistryTree&&) = default;

  /// The node at the end of the path, created if need be; null if the path has no component.
  RegistryNode* EnsurePath(std::string_view path, std::string_view infFileName = {},
                           std::string_view securityDescriptor = {});
  const RegistryNode* QueryPath(std::string_view path) const;

  bool FEmpty() const { return nodes_.empty(); }
  std::size_t CountAllNodes() const { return nodes_.size(); }
  /// Every node, each before its children.
  std::vector<const RegistryNode*> nodes() const;

 private:
  // Owned side by side, so that no depth of the tree makes destruction recurse.
  std::deque<RegistryNode> nodes_;
  RegistryNode::Children top_;
};
