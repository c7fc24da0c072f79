// A network interface. MAC addresses are unique over all interfaces; names and IP addresses among those of a machine.
//
// An interface can be stored without a machine (id -1), which is how the first one of a new machine starts.
//
// People type MAC addresses in either case, while booting nodes report them in lower case and boot loaders ask for
// files named so. A new address is therefore stored in lower case, and an address is found whatever its case, so that
// one stored in capitals before still names its interface.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/record/flag_set.h"
#include "libqmrepo/record/record.h"

class QMMachineInfo;

using QMInterfaceFlagSet = FlagSet<0>;

/// The form in which a new address is stored.
std::string normalMacAddress(std::string_view mac);
/// Whether two texts name the same address.
bool sameMacAddress(std::string_view one, std::string_view other);

/// Found by its id or by its MAC address.
class QMInterface : public Record<QMInterface> {
 public:
  explicit QMInterface(Repo* repo) : Record(repo) {}
  QMInterface(Repo* repo, int id);
  /// When none has the address, the new record holds it in normal form.
  QMInterface(Repo* repo, std::string_view mac);
  /// A new interface. Reads nothing.
  QMInterface(Repo* repo, int machineID, std::string_view mac, std::string ip, std::string name);

  /// For a machine that is not stored, these are the interfaces that have no machine.
  static void getInterfaces(Repo* repo, const QMMachineInfo& machine, std::vector<QMInterface>& interfaces);

  /// A machine that names the interface is left as it is.
  void removeFromDatabase();

  int getMachineID() const { return machine_id_; }
  const std::string& getMACAddr() const { return mac_addr_; }
  const std::string& getIPAddr() const { return ip_addr_; }
  const std::string& getName() const { return name_; }
  QMInterfaceFlagSet getFlags() const { return flags_; }
  std::time_t getLastModifiedDate() const { return lmd_; }

  QMInterface& setMachineID(int machineID) { return set(machine_id_, machineID); }
  QMInterface& setMACAddr(std::string_view mac) { return set(mac_addr_, normalMacAddress(mac)); }
  QMInterface& setIPAddr(const std::string& ip) { return set(ip_addr_, ip); }
  QMInterface& setName(const std::string& name) { return set(name_, name); }
  QMInterface& setFlags(const QMInterfaceFlagSet& flags) { return set(flags_, flags); }
  QMInterface& setLastModifiedDate(std::time_t date) { return set(lmd_, date); }

 private:
  friend Record;
  static const RecordType<QMInterface> kType;
  void load();
  void check() const;

  int machine_id_ = -1;
  std::string mac_addr_;
  std::string ip_addr_;
  std::string name_;
  QMInterfaceFlagSet flags_;
  std::time_t lmd_ = 0;
};
