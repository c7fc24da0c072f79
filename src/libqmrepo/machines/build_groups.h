// A build group is a set of machines that are built together. A machine may be in any number of groups, in each at
// most once, and only while it lies in the folder "Active".
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/machines/machines.h"
#include "libqmrepo/machines/named_record.h"

class QMBuildGroupInfo : public NamedRecord<QMBuildGroupInfo> {
 public:
  explicit QMBuildGroupInfo(Repo* repo) : NamedRecord(repo) {}
  QMBuildGroupInfo(Repo* repo, int id);
  QMBuildGroupInfo(Repo* repo, const std::string& name);
  /// A new group. Reads nothing.
  QMBuildGroupInfo(Repo* repo, const std::string& name, const QMFolderType& folder);

  static void getBuildGroups(Repo* repo, int folderID, std::vector<QMBuildGroupInfo>& buildgroupVec);

  /// Its memberships go with it.
  void removeFromDatabase();

  /// In the order in which they joined.
  void getMachines(std::vector<QMMachineInfo>& machineVec) const;
  /// Returns the membership's id. A machine that is a member already is a QMDuplicateKeyException.
  int addMachine(int machineID);
  /// A machine that is no member is a QMNoMatchException.
  void removeMachine(int machineID);

 private:
  friend Record;
  static const RecordType<QMBuildGroupInfo> kType;
  void load() { loadByIDOrName<QMInvalidKeyException>("build group", activeFolderID()); }
  void check() const;
};

/// One machine's membership of one group. Found by its id or by that pair.
class QMBuildGroupMachine : public Record<QMBuildGroupMachine> {
 public:
  QMBuildGroupMachine(Repo* repo, int id);
  QMBuildGroupMachine(Repo* repo, int buildGroupID, int machineID);

  /// Both list in the order of the memberships. Folder -1 stands for every folder.
  static void getBuildGroupsForMachine(Repo* repo, int machineID, std::vector<QMBuildGroupInfo>& buildgroupVec,
                                       int folderID);
  static void getMachinesForBuildGroup(Repo* repo, int buildgroupID, std::vector<QMMachineInfo>& machineVec,
                                       int folderID);

  /// Whether the pair is stored.
  bool exists() const;
  /// Does nothing for a record with neither an id nor a pair.
  void removeFromDatabase();

  int getBuildGroupID() const { return buildGroupID_; }
  int getMachineID() const { return machineID_; }

  QMBuildGroupMachine& setBuildGroupID(int buildGroupID) { return set(buildGroupID_, buildGroupID); }
  QMBuildGroupMachine& setMachineID(int machineID) { return set(machineID_, machineID); }

 private:
  friend Record;
  static const RecordType<QMBuildGroupMachine> kType;
  explicit QMBuildGroupMachine(Repo* repo) : Record(repo) {}
  void load();
  void check() const;

  bool hasKey() const { return isStored() || (buildGroupID_ > 0 && machineID_ > 0); }
  Where samePair() const;
  Where sameIDOrPair() const;

  int buildGroupID_ = -1;
  int machineID_ = -1;
};
