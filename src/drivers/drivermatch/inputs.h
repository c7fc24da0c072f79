// What drivermatch works on: the machine's PCI ids and the kernel's modules, each from a file or from the repository.
//
// A bad line is reported and skipped. A file that cannot be read, or a query that fails, ends the tool.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class Repo;

struct PciId {
  std::uint32_t vendor;
  std::uint32_t device;

  // NOLINTNEXTLINE(modernize-use-nullptr): the 0 is in the comparison that the compiler writes.
  auto operator<=>(const PciId&) const = default;
};
using PciIdSet = std::set<PciId>;

struct ModuleCandidate {
  int dentry;
  std::string path;
};

/// Lines of two hexadecimal numbers.
PciIdSet read_pci_id_file(const std::string& path);
PciIdSet read_machine_devices(Repo* repo, int machineId);

/// Lines of the form "dentry|path".
std::vector<ModuleCandidate> read_module_file(const std::string& path);
std::vector<ModuleCandidate> read_kernel_modules(Repo* repo, int kernelId);
