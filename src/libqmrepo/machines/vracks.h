// A virtual rack groups machines for administration. Every machine is in exactly one, and racks are never deleted.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/machines/named_record.h"

class QMVRackInfo : public NamedRecord<QMVRackInfo> {
 public:
  /// The name of rack 1, which receives the machines that announce themselves. It cannot be changed.
  static inline const std::string NewlyDiscoveredVRack = "Newly Discovered Machines";

  explicit QMVRackInfo(Repo* repo) : NamedRecord(repo) {}
  QMVRackInfo(Repo* repo, int id);
  QMVRackInfo(Repo* repo, const std::string& name);
  /// A new rack. Reads nothing.
  QMVRackInfo(Repo* repo, const std::string& name, const QMFolderType& folder);

  static void getVRacks(Repo* repo, int folderID, std::vector<QMVRackInfo>& vrackVec);

 private:
  friend Record;
  static const RecordType<QMVRackInfo> kType;
  void load() { loadByIDOrName("vrack", folder_id_); }
  void check() const;
};
