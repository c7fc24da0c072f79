// The hardware that a booting machine reports, in one datagram of XML:
//
//     <QMHINV mac="52:54:00:12:ab:ef"><CPU><DEV v="GenuineIntel" a="x86" m="x86_64" c="4"/></CPU>
//     <PCI><DEV v="8086" d="100e" b="0" s="3" f="0" c="20000"/></PCI><MEM size="2048"/></QMHINV>
//
// There is no schema: nodes are read in document order, however they are nested. A DEV counts only if it is the very
// next node after its CPU or PCI, or after another such DEV, so an indented text has no devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemons/qmhinvd/flags.h"

namespace Poco::XML {
class Node;
}

struct HinvCPU {
  std::string vendor;
  std::string arch;
  std::string mach;
  std::uint32_t cores = 0;
};

struct HinvPCIDev {
  // Higher bits than a PCI id has are dropped.
  std::uint16_t vendorID = 0;
  std::uint16_t deviceID = 0;
  std::uint32_t bus = 0;
  std::uint32_t slot = 0;
  std::uint32_t function = 0;
  std::uint32_t classID = 0;
};

class QMHinv {
 public:
  QMHinv(std::string text, const HinvFlags& flags) : flags_(flags), text_(std::move(text)) {}

  /// Throws a Poco::Exception at malformed XML or a malformed number, and keeps what it has read until then.
  /// A text that declares entities or attributes is refused whole.
  void parse();

  bool isComplete() const { return !mac_.empty() && !cpus_.empty() && !pciDevs_.empty(); }
  void print() const;

  const std::string& mac() const { return mac_; }
  const std::vector<HinvCPU>& cpus() const { return cpus_; }
  const std::vector<HinvPCIDev>& pciDevs() const { return pciDevs_; }

 private:
  void readElement(const Poco::XML::Node& element);
  void readCPU(const Poco::XML::Node& dev);
  void readPCIDev(const Poco::XML::Node& dev);
  void trace(const auto&... pieces) const;

  HinvFlags flags_;
  std::string text_;
  std::string mac_;
  std::vector<HinvCPU> cpus_;
  std::vector<HinvPCIDev> pciDevs_;
  std::int32_t memoryMB_ = 0;
};
