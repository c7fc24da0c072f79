#include "import/srvroleload/role_set.h"

#include <algorithm>

namespace {

constexpr char kName[] = "Name";

constexpr std::string_view kKnownRoles[] = {
    "MailServer",  "STS",  "Print", "ApplicationServer", "TSAppMode", "DHCPServer", "DNSServer",
    "MediaServer", "WINS", "File",  "DomainController",  "RRAS",
};

bool isNamed(const xml::Element& element, std::string_view kind) {
  return element.nodeName() == kind && element.hasAttribute(kName);
}

}  // namespace

void WindowsRoleSet::readRoleDefinitions(const xml::Document& document) {
  for (const xml::Element* list : xml::children(*document->documentElement())) {
    if (list->nodeName() != "Roles") continue;
    for (const xml::Element* role : xml::children(*list)) {
      if (isNamed(*role, "Role")) define(*role);
    }
  }
}

void WindowsRoleSet::readRoleLocalization(const xml::Document& document) {
  for (const xml::Element* section : xml::children(*document->documentElement())) {
    // The scan meets a section twice, so a Role that stands directly below the root gets no display name.
    xml::Elements sequence = xml::subtree(*section);
    sequence.insert(sequence.begin(), section);
    localize(sequence);
  }
}

const RoleDefinition* WindowsRoleSet::findRoleDefinition(const std::string& name) const {
  const auto found = std::ranges::find(roles_, name, &RoleDefinition::name);
  return found == roles_.end() ? nullptr : &*found;
}

RoleDefinition& WindowsRoleSet::findOrAdd(const xml::Element& role) {
  const std::string& name = role.getAttribute(kName);
  const auto found = std::ranges::find(roles_, name, &RoleDefinition::name);
  return found == roles_.end() ? roles_.emplace_back(RoleDefinition{name}) : *found;
}

void WindowsRoleSet::define(const xml::Element& role) {
  RoleDefinition& definition = findOrAdd(role);
  for (const xml::Element* member : xml::subtree(role)) {
    if (member != &role && isNamed(*member, "Role")) definition.subRoles.push_back(member->getAttribute(kName));
    if (isNamed(*member, "Service")) definition.services.push_back(member->getAttribute(kName));
  }
}

// Texts go by position: a Role takes the two elements that follow it and a Service one, whatever they are.
void WindowsRoleSet::localize(const xml::Elements& sequence) {
  const auto textAt = [&](std::size_t i, std::string_view expected) {
    return i < sequence.size() && sequence[i]->nodeName() == expected ? sequence[i]->innerText() : "";
  };
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (isNamed(*sequence[i], "Role")) {
      RoleDefinition& role = findOrAdd(*sequence[i]);
      role.displayName = textAt(++i, "DisplayName");
      role.description = textAt(++i, "Description");
    }
    // The repository has no place for a service's display name.
    if (i < sequence.size() && isNamed(*sequence[i], "Service")) ++i;
  }
}

bool hasRoleLocalization(const xml::Document& document) {
  const xml::Elements sections = xml::children(*document->documentElement());
  return !sections.empty() && std::ranges::any_of(xml::subtree(*sections.front()), [](const xml::Element* element) {
    return element->nodeName() == "RoleLocalization";
  });
}

bool isKnownRole(std::string_view name) { return std::ranges::count(kKnownRoles, name) > 0; }
