// The interface of a system-type module: a shared object that decides which packages of a family stay out of images.
//
// A module defines the three objects declared below and a fourth, VELKA_system_scores, whose type is its own affair.
// It links libvelka.a if it uses the helpers. Module and velkaqm hand each other strings and arrays, so they must use
// the same C++ runtime.
#pragma once

#include <cstdint>

#include "libqmrepo/catalogue/exclusions.h"

/// Accepted when `major` is 1 or `minor` is 0.
struct VelkaApiVersion {
  std::int32_t major;
  std::int32_t minor;
};

/// The families that a module is for. Case is ignored, and null stands for any value.
struct VelkaSystemType {
  const char* name;
  const char* version;
  const char* arch;
};

/// A list of packages (QMVelka) or of exclusions (QMExclusion).
struct VelkaList {
  std::int32_t allocated;
  std::int32_t count;
  void* items;
};

/// Fills `exclusions`, which arrives empty, and returns 1 to have them stored. Their array comes from
/// `new QMExclusion[]`, and velkaqm deletes it after the module is unloaded. `packages` lasts only for the call.
using VelkaHandler = int (*)(VelkaList* exclusions, VelkaList* packages);

/// Either handler may be null.
struct VelkaFunctionTable {
  /// Gets the packages that share their name with another, ordered by name.
  VelkaHandler conflicts;
  /// Gets all packages of the family.
  VelkaHandler packages;
};

/// How welcome an architecture is. A table ends at the first null `arch` or `score` of 0.
struct VelkaScore {
  const char* arch;
  std::int32_t score;
  /// Working space of VELKA_filter_by_arch.
  QMVelka* mark;
};

enum VelkaDirection : int { VELKA_KEEP_OLDER = 0, VELKA_KEEP_NEWER = 1 };
enum VelkaField : int { VELKA_BY_AGE = 0, VELKA_BY_VERSION = 1, VELKA_BY_RELEASE = 2 };

extern "C" {

extern const VelkaApiVersion VELKA_api_version;
extern const VelkaSystemType VELKA_system_type;
extern const VelkaFunctionTable VELKA_api_function_table;

// The helpers return 1, or -1 after a message. With no packages, names or scores they do nothing.

/// `arch` is the architecture of the builds for which the exclusion holds, or null for all of them.
int VELKA_add_exclusion(VelkaList* exclusions, const QMVelka* package, const char* arch);

int VELKA_exclude_all(VelkaList* exclusions, const VelkaList* packages);

/// Excludes the packages with one of the names, which end at a null pointer.
int VELKA_filter_by_name(VelkaList* exclusions, const VelkaList* packages, const char* const* names);

// The last two choose among neighbours of one name, so they need a list that is ordered by name.

/// Excludes the packages whose architecture is not in the table. Of the rest, the last of each architecture competes:
/// the highest score stays, and the others are excluded under its `arch`.
int VELKA_filter_by_arch(VelkaList* exclusions, const VelkaList* packages, VelkaScore* scores);

/// Keeps the oldest or the newest by one field, and those that tie with the best so far. Versions and releases are in
/// the order of strverscmp.
int VELKA_select_by_filter(int direction, int field, VelkaList* exclusions, const VelkaList* packages);
}
