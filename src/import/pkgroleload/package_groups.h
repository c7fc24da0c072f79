// The package groups of an installation tree's comps file.
//
// The reader takes the elements as one flat sequence, and goes by their names alone. A group ends with its package
// list or at the next group, and a category outside a group ends the reading.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "import/roles/xml.h"

struct PackageRequirement {
  std::string name;
  /// The package on whose presence this one is wanted, if any.
  std::string requires_;
  std::string type;
};

/// Texts are as written, white space included. Translations are left out.
struct PackageGroup {
  std::string id;
  std::string name;
  std::string description;
  std::string default_;
  std::string uservisible;
  /// The ids of the groups that this one includes.
  std::vector<std::string> groupReferences;
  std::vector<PackageRequirement> packageRequirements;
};

/// By id. Of two groups with one id, the first counts.
using PackageGroups = std::map<std::string, PackageGroup>;

PackageGroups readPackageGroups(const xml::Document& document);
