// The server roles of a Windows installation, merged from its two kinds of role file.
//
// A definition file nests roles and services in <Roles>; a localization file gives them names for people. A Role or
// Service element without a Name is passed over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "import/roles/xml.h"

struct RoleDefinition {
  std::string name;
  std::string displayName = {};
  std::string description = {};
  /// Both hold all that is nested in the role, at any depth.
  std::vector<std::string> subRoles = {};
  std::vector<std::string> services = {};
};

class WindowsRoleSet {
 public:
  void readRoleDefinitions(const xml::Document& document);
  /// Replaces the texts of the roles that it names, and adds those that are new.
  void readRoleLocalization(const xml::Document& document);

  /// In the order in which they were first read.
  const std::vector<RoleDefinition>& roles() const { return roles_; }
  /// Null if there is none.
  const RoleDefinition* findRoleDefinition(const std::string& name) const;

 private:
  RoleDefinition& findOrAdd(const xml::Element& role);
  void define(const xml::Element& role);
  void localize(const xml::Elements& sequence);

  std::vector<RoleDefinition> roles_;
};

bool hasRoleLocalization(const xml::Document& document);

/// Whether it is one of the roles that are offered to administrators. The others are hidden.
bool isKnownRole(std::string_view name);
