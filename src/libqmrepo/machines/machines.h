// A physical or virtual machine that the system provisions.
//
// A machine and its PXE interface name each other, so the checks impose an order on creating one: store the interface
// without a machine, store the machine, then store the interface again with the machine's id.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/machines/interfaces.h"
#include "libqmrepo/machines/named_record.h"
#include "libqmrepo/record/flag_set.h"

class QMBuildGroupInfo;

enum QMMachineFlag {
  QM_MACHINE_FLAG_MODIFIED = 0,  ///< its server was changed after the build; the PLN URL holds the details
};

using QMMachineFlagSet = FlagSet<1>;

class QMMachineInfo : public NamedRecord<QMMachineInfo> {
 public:
  explicit QMMachineInfo(Repo* repo);
  QMMachineInfo(Repo* repo, int id);
  QMMachineInfo(Repo* repo, const std::string& name);
  /// A new machine. Reads nothing.
  QMMachineInfo(Repo* repo, int vrackID, const std::string& name, int interfaceID, const QMFolderType& folder);

  /// An id below 1 stands for every rack, or every folder.
  static void getMachines(Repo* repo, int vrackID, int folderID, std::vector<QMMachineInfo>& machines);

  /// Takes the machine out of its build groups too. Its interfaces and devices stay.
  void removeFromDatabase();

  /// The addresses of the PXE interface, read anew; empty if there is none.
  std::string getHWAddr() const { return QMInterface(repo_, pxe_if_).getMACAddr(); }
  std::string getIPAddr() const { return QMInterface(repo_, pxe_if_).getIPAddr(); }
  void getInterfaces(std::vector<QMInterface>& interfaces) const {
    QMInterface::getInterfaces(repo_, *this, interfaces);
  }
  /// Folder -1 stands for every folder.
  void getBuildGroups(std::vector<QMBuildGroupInfo>& groups, int folderID) const;

  int getVRackID() const { return vrack_id_; }
  /// The PXE interface.
  int getInterfaceID() const { return pxe_if_; }
  int getBMCInterfaceID() const { return bmc_if_; }
  const std::string& getArch() const { return arch_; }
  const std::string& getCPU() const { return cpu_; }
  int getNumCPUs() const { return ncpus_; }
  int getJobID() const { return current_job_id_; }
  const std::string& getStatus() const { return status_; }
  const std::string& getAsset() const { return asset_; }
  const std::string& getLocation() const { return location_; }
  /// The machine's UUID.
  const std::string& getSMID() const { return smid_; }
  QMMachineFlagSet getFlags() const { return flags_; }
  const std::string& getPlnUrl() const { return plnUrl_; }

  QMMachineInfo& setVRackID(int vrackID) { return set(vrack_id_, vrackID); }
  /// Both the PXE and the management interface.
  QMMachineInfo& setInterfaceID(int interfaceID) { return set(pxe_if_, interfaceID).set(bmc_if_, interfaceID); }
  QMMachineInfo& setArch(const std::string& arch) { return set(arch_, arch); }
  QMMachineInfo& setCPU(const std::string& cpu) { return set(cpu_, cpu); }
  QMMachineInfo& setNumCPUs(int count) { return set(ncpus_, count); }
  QMMachineInfo& setJobID(int jobID) { return set(current_job_id_, jobID); }
  QMMachineInfo& setStatus(const std::string& status) { return set(status_, status); }
  QMMachineInfo& setAsset(const std::string& asset) { return set(asset_, asset); }
  QMMachineInfo& setLocation(const std::string& location) { return set(location_, location); }
  QMMachineInfo& setSMID(const std::string& smid) { return set(smid_, smid); }
  QMMachineInfo& setFlags(const QMMachineFlagSet& flags) { return set(flags_, flags); }
  QMMachineInfo& setPlnUrl(const std::string& url) { return set(plnUrl_, url); }

 private:
  friend Record;
  static const RecordType<QMMachineInfo> kType;
  void load() { loadByIDOrName("machine", folder_id_); }
  void check() const;
  QMInterface demandInterface(std::string_view use, int interfaceID) const;

  int vrack_id_ = -1;
  int pxe_if_ = -1;
  int bmc_if_ = -1;
  std::string arch_;
  std::string cpu_;
  int ncpus_ = 1;
  int current_job_id_ = -1;
  std::string status_;
  std::string asset_;
  std::string location_;
  std::string smid_;
  QMMachineFlagSet flags_;
  std::string plnUrl_;
};

namespace QMMachines {

/// Appends, in order, the machine of each interface with this address: -1 for one that has no machine.
void findHWAddress(Repo* repo, const std::string& mac, std::vector<int>& ids);

}  // namespace QMMachines

/// Counts a rack's machines in every folder, or with -1 all machines. Any of the outputs may be null. Returns 0 or -1.
int getVRackMachineCounts(Repo* repo, int vrackID, int* nodes, int* down, int* booting, std::string& errmsg);

/// -1 if the machine cannot be read.
int libqmrepoGetVrackIdGivenMachine(Repo* repository, int machid);
