// A dependency is a directed link between two objects of a family. Links are added and changed, never removed.
#pragma once

#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"
#include "libqmrepo/record/record.h"

/// Found by its id, or by its family and ends. It needs no checkInvariants, and every failure is a plain
/// QMRepoException.
class QMDependency : public Record<QMDependency> {
 public:
  explicit QMDependency(Repo* repo) : Record(repo) {}
  QMDependency(Repo* repo, int id);
  /// A new link, to be stored or to serve as the example of a listing. Reads nothing.
  QMDependency(Repo* repo, int familyID, const QMDependencyObject& source, const QMDependencyObject& destination);

  static QMDependencyType getObjectType() { return QM_DEP_TYPE_DEPENDENCY; }

  /// Whether a link with the same ends and domain is stored, in any family and with any enforcement.
  bool exists() const;

  /// Appends, in id order, the links that agree with this one in every field that it has set. A mask of several
  /// kinds, domains or enforcements counts as not set.
  void getAllDependencies(std::vector<QMDependency>& results) const;
  /// The same, but the source must be set.
  void getDependencies(std::vector<QMDependency>& results) const;
  /// The same, but the destination must be set.
  void getDependors(std::vector<QMDependency>& results) const;

  int getFamilyID() const { return family_id_; }
  const QMDependencyObject& getSource() const { return src_; }
  const QMDependencyObject& getDestination() const { return dest_; }
  QMDepEnforcement getEnforcement() const { return enforcement_; }
  QMDepDomain getDomain() const { return domain_; }

  QMDependency& setFamilyID(int familyID) { return set(family_id_, familyID); }
  QMDependency& setSource(const QMDependencyObject& source) { return set(src_, source); }
  QMDependency& setDestination(const QMDependencyObject& destination) { return set(dest_, destination); }
  QMDependency& setEnforcement(QMDepEnforcement enforcement) { return set(enforcement_, enforcement); }
  QMDependency& setDomain(QMDepDomain domain) { return set(domain_, domain); }
  QMDependency& makeNew() { return setNew(); }

 private:
  friend Record;
  static const RecordType<QMDependency> kType;
  void load();
  void store();

  int family_id_ = -1;
  QMDependencyObject src_;
  QMDependencyObject dest_;
  QMDepEnforcement enforcement_ = QM_DEP_UNKNOWN;
  QMDepDomain domain_ = QM_DOM_UNKNOWN;
};
