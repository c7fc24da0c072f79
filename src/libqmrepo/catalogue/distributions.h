// A distribution is a named source of content within a family: every import makes one for what it loads.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"

/// Found by its id, or by its name within a family.
class QMDistribution : public StampedRecord<QMDistribution> {
 public:
  explicit QMDistribution(Repo* repo) : StampedRecord(repo) {}
  QMDistribution(Repo* repo, int id);
  QMDistribution(Repo* repo, std::string name, int familyID);

  /// A family id below 1 stands for every family.
  static void getDistributions(Repo* repo, int familyID, std::vector<QMDistribution>& distributions);

  const std::string& getName() const { return name_; }
  int getFamilyID() const { return family_id_; }

  QMDistribution& setName(const std::string& name) { return set(name_, name); }
  QMDistribution& setFamilyID(int familyID) { return set(family_id_, familyID); }

 private:
  friend Record;
  static const RecordType<QMDistribution> kType;
  void load();
  void check() const;

  std::string name_;
  int family_id_ = -1;
};
