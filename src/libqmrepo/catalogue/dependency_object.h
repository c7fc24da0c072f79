// The vocabulary of dependencies: what a link can join, what it is for and how strongly it holds.
// The numbers are stored, and are single bits so that a set of them can be written as a mask.
#pragma once

#include <vector>

class Repo;

enum QMDependencyType : int {
  QM_DEP_TYPE_UNKNOWN = 0,
  QM_DEP_TYPE_SERVER_ROLE = 1,
  QM_DEP_TYPE_TESAPP = 2,
  QM_DEP_TYPE_PACKAGE = 4,
  QM_DEP_TYPE_DENTRY = 8,
  QM_DEP_TYPE_DEPENDENCY = 16,
  QM_DEP_TYPE_FAMILY = 32,
  QM_DEP_TYPE_RECIPE = 64,
  QM_DEP_TYPE_UCI_TABLE = 128,
};

enum QMDepEnforcement : int {
  QM_DEP_UNKNOWN = 0,
  QM_DEP_OPTIONAL = 1,
  QM_DEP_DEFAULT = 2,
  QM_DEP_MANDATORY = 4,
  QM_DEP_CONDITIONAL = 8,
};

enum QMDepDomain : int {
  QM_DOM_UNKNOWN = 0,
  QM_DOM_SERVER_ROLE = 1,  ///< from a server role to its packages, applications and roles
  QM_DOM_BLUEPRINT = 2,
  QM_DOM_PACKAGE = 4,     ///< from a package to those that it needs
  QM_DOM_SOURCE_PKG = 8,  ///< from a family to its source package
  QM_DOM_UCI = 16,        ///< from a family or a recipe to a UCI table
  QM_DOM_KERNEL = 32,     ///< from a family to its kernel files
};

/// One end of a dependency: an object's kind, and its id in the table of that kind.
struct QMDependencyObject {
  QMDependencyObject() = default;
  QMDependencyObject(QMDependencyType objectType, int objectID) : type(objectType), id(objectID) {}

  /// Stores a new link from this object to each of `dependencies`, with the enforcement at the same position.
  /// The first link that is refused ends the call; those before it stay.
  void setDependencies(Repo* repo, int family_id, QMDepDomain domain,
                       const std::vector<QMDependencyObject>& dependencies,
                       const std::vector<QMDepEnforcement>& enforcements) const;

  bool operator==(const QMDependencyObject&) const = default;

  QMDependencyType type = QM_DEP_TYPE_UNKNOWN;
  int id = -1;
};
