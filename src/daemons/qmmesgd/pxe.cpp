// A machine's boot loader reads pxelinux.cfg/01-MAC. Beside it others prepare .01-MAC.MODE for each way to boot.
#include <fcntl.h>

#include "common/files.h"
#include "common/paths.h"
#include "daemons/qmmesgd/handler.h"
#include "libqmrepo/machines/machines.h"
#include "libqmrepo/record/loaded.h"
#include "messageStub.h"

namespace fs = std::filesystem;

namespace {

constexpr mode_t kActiveFileMode = 0644;
/// The status of a successful switch.
constexpr int kSwitched = -1;

// Separates a machine that does not exist, which is the caller's mistake, from a repository that
// cannot answer, which is the server's.
std::string macOfMachine(Repo* repo, int machineID) {
  try {
    return loaded<QMMachineInfo>(repo, machineID).getHWAddr();
  } catch (const QMNoMatchException& error) {
    throw clientFault(text::cat("No data found for machine (id = ", machineID, ")."), error.message());
  } catch (const QMRepoException& error) {
    throw serverFault(text::cat("Failed to get data for machine (id = ", machineID, ")."), error.message());
  }
}

FileDescriptor openPrepared(const fs::path& folder, const std::string& name) {
  // A slash could lead out of the folder, so such a name is never opened and gets the same answer
  // as a mode that does not exist.
  const bool inFolder = name.find('/') == std::string::npos;
  FileDescriptor file(inFolder ? ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC) : -1);
  if (!file) throw clientFault("Boot mode doesn't exist", {});
  return file;
}

/// In one step, because the machine may be booting.
void replaceActive(const fs::path& active, const FileDescriptor& prepared) {
  try {
    // The copy is made in the folder of the active file, because a rename can replace a file in
    // one step only within one file system.
    TemporaryFile copy(".switch", active.parent_path());
    // The whole content is written before the copy takes the active name, so a failed read or
    // write leaves the old file in place.
    copy.descriptor().write(prepared.readToEnd());
    copy.keepAs(active, kActiveFileMode);
  } catch (const std::system_error& error) {
    logLine("Cannot replace ", active.string(), ": ", error.what());
    // The cause goes to the log alone; the caller gets just the phrase.
    throw clientFault("Can't open PXE file", {});
  }
}

}  // namespace

int qmt__setPXEConfig(soap* context, int machineID, const char* pxename, qmt__setPXEConfigResponse& response) {
  return handle(context, [&] {
    if (machineID < 1) throw clientFault("Invalid machineID", {});
    if (!pxename) throw clientFault("Invalid (NULL) PXE config", {});

    // The MAC address comes from the machine's record, not from the request, so the caller chooses
    // only the mode.
    const std::string active = "01-" + dashed(macOfMachine(repositoryOf(context), machineID));
    const fs::path folder = paths::boot("pxelinux.cfg");
    // For the mode "local", .01-MAC.local is copied over 01-MAC. The prepared file is opened
    // before replaceActive begins, so an unknown mode changes nothing.
    replaceActive(folder / active, openPrepared(folder, text::cat('.', active, '.', pxename)));
    response.status = kSwitched;
    response.machineID = machineID;
    response.pxecfg = soap_strdup(context, pxename);
  });
}
