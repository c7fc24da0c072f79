#include "drivers/drivermatch/inputs.h"

#include <functional>

#include "common/options/tool.h"
#include "jobtools/jobcontent/lines.h"
#include "libqmrepo/catalogue/kernels.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/machines/devices.h"

using tool::say;
using tool::trace;

namespace {

constexpr std::string_view kBlanks = " \t\n\f\r";

/// Hands over each line that is no comment: without its leading white space, and as it was read.
void forEachLine(const std::string& path, std::string_view title,
                 const std::function<void(const std::string&, const std::string&)>& handle) {
  const InputStream file = openInput(path);
  if (!file) tool::fail(tool::name, ": Unable to find ", title, " file ", path);
  trace(1, tool::name, ": Found ", title, " file ", path);
  while (const auto line = readLine(file.get())) {
    const std::string content = line->substr(std::min(line->find_first_not_of(kBlanks), line->size()));
    if (!content.starts_with('#')) handle(content, *line);
  }
  if (std::ferror(file.get())) tool::fail(tool::name, ": Unable to read ", title, " file ", path);
}

}  // namespace

PciIdSet read_pci_id_file(const std::string& path) {
  PciIdSet ids;
  forEachLine(path, "pci-ids", [&](const std::string& content, const std::string& line) {
    auto tokens = text::words(content, kBlanks);
    tokens.resize(2);
    const auto vendor = wholeNumber(tokens[0], 16);
    const auto device = wholeNumber(tokens[1], 16);
    if (!vendor || !device) return say(tool::name, ": bad pci-id, not number. \"", line, "\"");
    const PciId id{static_cast<std::uint32_t>(*vendor), static_cast<std::uint32_t>(*device)};
    trace(1, text::format("add into pci-ids %x %x", id.vendor, id.device));
    ids.insert(id);
  });
  return ids;
}

PciIdSet read_machine_devices(Repo* repo, int machineId) {
  std::vector<QMDeviceInfo> devices;
  try {
    QMDeviceInfo::getDevices(repo, machineId, devices);
  } catch (const QMRepoException& failure) {
    tool::fail(tool::name, ": failed to get devices for machine ", machineId, ": (reason: ", failure.message(), ").");
  }
  if (devices.empty()) trace(1, tool::name, ": machine ", machineId, " has no devices.");
  PciIdSet ids;
  for (const QMDeviceInfo& device : devices) {
    ids.insert({static_cast<std::uint32_t>(device.getVendorID()), static_cast<std::uint32_t>(device.getDeviceID())});
  }
  return ids;
}

std::vector<ModuleCandidate> read_module_file(const std::string& path) {
  std::vector<ModuleCandidate> candidates;
  forEachLine(path, "dentry|path", [&](const std::string& content, const std::string& line) {
    const auto bar = content.find('|');
    if (bar == std::string::npos)
      return say(tool::name, " input error: format is number|name  input line ignored: ", line);
    const auto dentry = wholeNumber(content.substr(0, bar));
    if (!dentry) return say(tool::name, ": bad dentry, not number. \"", line, "\"");
    const std::string rest = content.substr(bar + 1);
    const std::string name = rest.substr(0, rest.find_first_of("\t\f\n\r"));
    trace(1, "add into dentry path ", *dentry, " ", name);
    candidates.push_back({static_cast<int>(*dentry), name});
  });
  return candidates;
}

std::vector<ModuleCandidate> read_kernel_modules(Repo* repo, int kernelId) {
  std::vector<QMFileInfo> files;
  std::string error;
  // A kernel without modules gives -1 too, but no text.
  if (findModulesForKernel(repo, "", kernelId, files, error) < 0 && !error.empty()) {
    tool::fail(tool::name, ": failed to get modules for kernel ", kernelId, ": (reason: ", error, ").");
  }
  if (files.empty()) say(tool::name, ": no appropriate modules for kernel ", kernelId, " from repository");
  std::vector<ModuleCandidate> candidates;
  candidates.reserve(files.size());
  for (const QMFileInfo& file : files) candidates.push_back({file.fileID, file.pathname});
  return candidates;
}
