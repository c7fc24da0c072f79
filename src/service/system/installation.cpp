// The installation as a whole: its server, its folders, and how much its repository holds.
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>

#include "libqmrepo/catalogue/family_listings.h"
#include "libqmrepo/recipes/folders.h"
#include "service/frame/conversions.h"

namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;

void toSoapFolder(const Request& request, const QMFolderType& folder, t__FolderType& info) {
  info.name = request.copy(folder.getName());
  info.id = folder.getID();
}

void toSoapSummary(const Request& request, const QMFamilySummary& row, t__FamilySummary& info) {
  toSoapNVRA(request, row.family, info.family.family);
  info.family.family.release = request.copy("");
  info.family.os = request.copy(row.family.getOS());
  info.distribution.id = row.distribution.getID();
  info.distribution.name = request.copy(row.distribution.getName());
  info.distribution.familyid = row.family.getID();
  info.distribution.lmb = request.copy("");
  info.nPackages = row.summary.numPackages;
  info.nFiles = row.summary.numFiles;
  info.size = row.summary.totalSize;
}

void describeSystem(const Request& request, t__InstallationInfo& info) {
  utsname kernel{};
  ::uname(&kernel);
  info.serverName = request.copy(kernel.nodename);
  info.serverOS = request.copy(kernel.release);

  struct sysinfo figures {};
  ::sysinfo(&figures);
  info.serverUptime = static_cast<int>(figures.uptime);
  info.serverLoad = static_cast<int>(figures.loads[0]);
  info.serverMemory = static_cast<int>(std::uint64_t{figures.totalram} * figures.mem_unit / kMebibyte);
}

void describeProcessors(const Request& request, t__InstallationInfo& info) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model = cpuinfo ? "" : "unknown";
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.starts_with("processor")) ++info.serverNCPUs;
    const std::size_t colon = line.find(':');
    // Clients get the rest of the line as the kernel wrote it, with its blank and its line end.
    if (model.empty() && line.starts_with("model name") && colon != line.npos) model = line.substr(colon + 1) + '\n';
  }
  info.serverCPU = request.copy(model);
}

}  // namespace

int qmt__getInstallationInfo(soap* context, qmt__getInstallationInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    t__InstallationInfo& info = response.info;
    describeSystem(request, info);
    describeProcessors(request, info);
    info.localContact = request.copy("");
    info.product.name = request.copy("Dizedared");
    info.product.version = request.copy("5.7");
    info.product.release = request.copy("208835");
    info.product.arch = request.copy("x86");
  });
}

int qmt__getRepositorySummary(soap* context, const char* hmac, qmt__getRepositorySummaryResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    const auto rows = request.list<QMFamilySummary>(": Failed to get repository summary.", getFamilySummary);
    request.fill(response.families, rows, toSoapSummary);
  });
}

int qmt__getFolderTypes(soap* context, const char* hmac, ArrayOfFolderType& folders) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    request.fill(folders,
                 request.listThrowing<QMFolderType>(": Failed to get folder data.", QMFolderType::getAllFolders),
                 toSoapFolder);
  });
}

/// A command for a node's agent, which this service recognises but does not carry out.
// NOLINTNEXTLINE(performance-unnecessary-value-param): the generated dispatcher fixes the signature.
int wsns__SendCommand(soap*, wsns__command, wsns__endpoint, xsd__unsignedLong, wsns__sendCommandResult&) {
  return SOAP_NO_METHOD;
}
