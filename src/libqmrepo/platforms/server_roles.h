// A server role is a named part of a family's content: a package group, or a Windows server role.
//
// Its members are the destinations of its dependencies in the domain QM_DOM_SERVER_ROLE. They may be roles in turn.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"
#include "libqmrepo/record/record.h"

/// What the first of a family's packages gives as its OS.
enum QMFamilyType : int { QM_FAMILY_UNKNOWN, QM_FAMILY_WINDOWS, QM_FAMILY_LINUX };

/// Found by its id, or by its name within a family. It needs no checkInvariants, and every failure is a plain
/// QMRepoException.
class QMServerRole : public Record<QMServerRole> {
 public:
  QMServerRole(Repo* repo, int id);
  /// A new, visible role. Only the family's type is read.
  QMServerRole(Repo* repo, std::string name, int familyID, std::string displayName);

  /// Family -1 stands for every family. Parent 0 lists all roles, -1 those that no role contains, and a role's id
  /// those that it contains.
  static void getServerRoles(Repo* repo, std::vector<QMServerRole>& roles, int familyID, int parentID);
  static QMDependencyType getObjectType() { return QM_DEP_TYPE_SERVER_ROLE; }

  /// Whether the family has a role of this name.
  bool exists() const;
  /// Whether the display name is empty, the one that the role has stored, or for a new role one that is still free.
  bool isValid() const;
  /// Appends the direct members, whatever their enforcement. The role must be up to date.
  void getContentsList(std::vector<QMDependencyObject>& contents) const;

  const std::string& getName() const { return name_; }
  const std::string& getDisplayName() const { return display_name_; }
  const std::string& getDescription() const { return description_; }
  int getFamilyID() const { return family_id_; }
  QMFamilyType getFamilyType() const { return family_type_; }
  bool isBase() const { return is_base_; }
  bool isVisible() const { return is_visible_; }

  QMServerRole& setName(const std::string& name) { return set(name_, name); }
  QMServerRole& setDisplayName(const std::string& displayName) { return set(display_name_, displayName); }
  QMServerRole& setDescription(const std::string& description) { return set(description_, description); }
  /// Reads the family's type as well.
  QMServerRole& setFamilyID(int familyID);
  QMServerRole& setBase(bool base) { return set(is_base_, base); }
  QMServerRole& setVisible(bool visible) { return set(is_visible_, visible); }
  QMServerRole& makeNew() { return setNew(); }

 private:
  friend Record;
  static const RecordType<QMServerRole> kType;
  explicit QMServerRole(Repo* repo) : Record(repo) {}
  void load();
  void store();
  Where sameName() const { return Where("name = ? AND family_id = ?", name_, family_id_); }

  std::string name_;
  std::string display_name_;
  std::string description_;
  int family_id_ = -1;
  QMFamilyType family_type_ = QM_FAMILY_UNKNOWN;
  bool is_base_ = false;
  bool is_visible_ = true;
};
