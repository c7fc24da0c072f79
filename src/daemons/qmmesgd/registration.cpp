// A machine reports its interfaces for the job whose image it runs. Only the entry of its PXE interface counts: with
// an IP address the machine is up and the job deployed, and with an empty one the machine is down.
#include <algorithm>
#include <iterator>

#include "daemons/qmmesgd/handler.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/machines/machines.h"
#include "libqmrepo/platforms/platforms.h"
#include "libqmrepo/recipes/recipes.h"
#include "libqmrepo/record/loaded.h"
#include "libqmrepo/settings/settings.h"
#include "messageStub.h"

namespace {

constexpr int kAnyRecipe = -1;

// The log gets only the phrase, while the detail travels in the fault. Being noreturn, it can end
// a function that must return a value.
[[noreturn]] void fail(Blame blame, const std::string& phrase, const std::string& detail = {}) {
  logLine(phrase);
  throw Fault{blame, phrase, detail};
}

// Returns what the step returns. Only repository errors are translated here; a Fault that the step
// throws passes through to handle unchanged.
auto orServerFault(const std::string& phrase, const auto& step) {
  try {
    return step();
  } catch (const QMRepoException& error) {
    fail(Blame::Server, phrase, error.message());
  }
}

/// Logs why a question about the modified flag stays open, and answers it with no.
bool undecided(const auto&... reason) {
  logLine("needToClearModifiedFlag", reason...);
  return false;
}

// A job without the setting, or with an empty one, is taken to run from memory, just as one with
// "pxe+ram"; any other value says no.
bool mayRunFromMemory(Repo* repo, int jobID) {
  std::vector<QMSetting2> settings;
  if (std::string errmsg; getSetVariableSettings2ForJob(repo, jobID, settings, errmsg) == -1) {
    return undecided(": Failed to get settings for a job (id = ", jobID, "). ", errmsg);
  }
  const auto type = std::ranges::find(settings, "job.build.type", &QMSetting2::key);
  return type == settings.end() || type->targetcontents.empty() || type->targetcontents == "pxe+ram";
}

// Goes from the job to its recipe, family and platform. Each record is checked before the next is
// looked up by its ids, and a missing one answers no, which leaves the modified flag as it is.
bool runsLinux(Repo* repo, int jobID) {
  const auto lacking = [&](std::string_view what) {
    return undecided("Failed to get ", what, " data for job (id = ", jobID, ").");
  };
  const QMPlatformGraph linuxNode(repo, QM_PLATFORM_LABEL_LINUX);
  if (!linuxNode.isUpToDate()) return undecided(": Failed to get Linux platform details");
  const QMJobInfo job(repo, jobID);
  if (!job.isUpToDate()) return lacking("job");
  const QMRecipeInfo recipe(repo, job.getRecipeID());
  if (!recipe.isUpToDate()) return lacking("recipe");
  const QMFamily family(repo, recipe.getFamilyID());
  if (!family.isUpToDate()) return lacking("family");
  const QMPlatformGraph platform(repo, family.getOS());
  if (!platform.isUpToDate()) return lacking("platform");
  // The Linux node itself counts as well as a platform below it.
  return linuxNode.isParentOf(platform) || platform.getLabel() == linuxNode.getLabel();
}

/// Changes to a server are gone when it runs another image, or has loaded the same one into memory again.
bool needToClearModifiedFlag(Repo* repo, const QMMachineInfo& machine, int jobID) {
  // If the machine's record names job 7 and job 8 registers, the answer is yes without a query. If
  // it names job 8 already, the settings and the platform decide.
  return machine.getJobID() != jobID || (mayRunFromMemory(repo, jobID) && runsLinux(repo, jobID));
}

/// A run of blank entries counts as one. The runtime fills an array up to the size that the request claims, and a log
/// line for each such entry would let a few bytes write megabytes.
std::vector<t__InterfaceInfo> entriesOf(const ArrayOfInterfaceInfo& list) {
  // Blank means that all three pointers are null. An entry with an empty IP address is not blank,
  // since it reports that the machine is down.
  const auto isBlank = [](const t__InterfaceInfo& entry) { return !entry.ipAddr && !entry.macAddr && !entry.name; };
  std::vector<t__InterfaceInfo> entries;
  // Keeps the first of each run: blank, blank, A, A becomes blank, A, A. Only the pointers are
  // copied, so the entries are valid no longer than the request's list.
  std::unique_copy(list.__ptr, list.__ptr + list.__size, std::back_inserter(entries),
                   [&](const auto& first, const auto& second) { return isBlank(first) && isBlank(second); });
  return entries;
}

// Holds what stays the same for one request, while `add` handles one interface entry at a time.
// The machine is loaded afresh for each entry, so a later entry starts from what an earlier one
// stored.
class Registration {
 public:
  // Looks up the Active folder once, so that a failure here ends the request before any entry is
  // handled.
  Registration(Repo* repo, int machineID, int jobID)
      : repo_(repo),
        machineID_(machineID),
        jobID_(jobID),
        activeFolderID_(orServerFault("Failed to get active folder data.",
                                      [&] { return loaded<QMFolderType>(repo, QMFolderType::ActiveFolder).getID(); })) {
  }

  /// False if the entry is passed over.
  bool add(const t__InterfaceInfo& entry) const {
    if (!entry.ipAddr) logLine("Invalid (NULL) IP address specified");
    // A null address is a missing value and passes the entry over, whereas an empty one goes on
    // and marks the machine as down.
    if (!entry.ipAddr || !entry.macAddr) return false;
    const bool isUp = *entry.ipAddr != '\0';

    QMMachineInfo machine = loadMachine();
    // The current job is looked up for an empty address too, so a machine without active jobs
    // fails either way. Only an entry that is up must match: with current job 12, a registration
    // for job 11 is refused if it brings an address and goes on if the address is empty.
    if (const int current = currentJob(); isUp && current != jobID_) {
      fail(Blame::Client,
           text::cat("This is not the current job for this node (job = ", current, ": registerjob = ", jobID_, ")."));
    }
    // Nodes may write the address with dashes, so "00-1a" is compared as "00:1a".
    const std::string mac = text::replaceAll(entry.macAddr, "-", ":");
    if (const std::string recorded = machine.getHWAddr(); !sameMacAddress(recorded, mac)) {
      logLine("The recorded HW address ", recorded, " does not match the input ", mac);
      // No fault, because a machine lists its other interfaces too, and one of the remaining
      // entries may be the PXE interface.
      return false;
    }

    QMInterface interface = orServerFault("Failed to find PXE interface machine record",
                                          [&] { return loaded<QMInterface>(repo_, machine.getInterfaceID()); });
    interface.setIPAddr(entry.ipAddr);
    machine.setStatus(isUp ? "up" : "down");
    // A machine that goes down keeps its job, its flags and its URL; only its status and the
    // interface's address change.
    if (isUp) {
      adoptJob(machine);
      recordDeployment();
    }
    // Until here both records have changed only in memory.
    store(machine);
    store(interface);
    return true;
  }

 private:
  // Both failures are put down to the caller, unlike the other lookups of this class, which blame
  // the server.
  QMMachineInfo loadMachine() const {
    try {
      return loaded<QMMachineInfo>(repo_, machineID_);
    } catch (const QMNoMatchException& error) {
      fail(Blame::Client, "No such machine found.", error.message());
    } catch (const QMRepoException& error) {
      fail(Blame::Client, "Error retrieving machine", error.message());
    }
  }

  /// The latest of the machine's active jobs.
  int currentJob() const {
    std::vector<QMJobInfo> jobs;
    orServerFault(text::cat("Failed to get job data for machine (id = ", machineID_, ")."),
                  [&] { QMJobInfo::getJobs(repo_, machineID_, kAnyRecipe, activeFolderID_, jobs); });
    // Without this check, back() would be called on an empty vector, which is undefined.
    if (jobs.empty()) fail(Blame::Client, text::cat("Machine (id = ", machineID_, ") has no jobs built for it."));
    return jobs.back().getID();
  }

  void adoptJob(QMMachineInfo& machine) const {
    // Must come before setJobID, because it compares the new job with the one that the machine's
    // record still names.
    if (needToClearModifiedFlag(repo_, machine, jobID_)) {
      QMMachineFlagSet flags = machine.getFlags();
      flags.reset(QM_MACHINE_FLAG_MODIFIED);
      machine.setFlags(flags).setPlnUrl("");
    }
    machine.setJobID(jobID_);
  }

  /// Once for each job. The machine is registered even if this fails.
  void recordDeployment() const {
    std::vector<QMAction> earlier;
    std::string errmsg;
    // A lookup that fails does not stop the recording; only an action that was really found does.
    if (getObjectActions(repo_, jobID_, {kDeployment}, {kFinish}, earlier, errmsg) == 0 && !earlier.empty()) return;

    const QMAction action{.type = kDeployment,
                          .desc = kFinish,
                          .object = jobID_,
                          .newval = text::cat("Server Build ", jobID_, "deployed"),
                          .user = kActionUser};
    // Calls newAction directly and not qmt__newMesg, so cleanupBuildArtifacts does not run from
    // here.
    if (newAction(repo_, action, errmsg) == -1) {
      logLine("Failed to log job.deployment/finish action for ", jobID_, ": ", errmsg);
    }
  }

  // Serves the machine and the interface alike. The invariants are checked first, so a record that
  // breaks them throws before it is pushed.
  static void store(auto& record) {
    try {
      record.checkInvariants();
      record.pushToDatabase();
    } catch (const QMRepoException& error) {
      fail(Blame::Server, "Failed to update machine record" + error.message(), error.message());
    }
  }

  Repo* repo_;
  int machineID_;
  int jobID_;
  int activeFolderID_;
};

}  // namespace

int qmt__registerMachine(soap* context, int jobID, int MachineID, ArrayOfInterfaceInfo* ifInfo,
                         qmt__registerNodeResponse& response) {
  return handle(context, [&] {
    if (jobID <= 0) fail(Blame::Client, "Invalid job ID specified");
    if (MachineID <= 0) fail(Blame::Client, "Invalid machine ID specified");
    // entriesOf does arithmetic on this pointer and size, so neither a null list nor a size below
    // one may get past here.
    if (!ifInfo || !ifInfo->__ptr || ifInfo->__size <= 0) fail(Blame::Client, "Invalid interface details specified");

    const Registration registration(repositoryOf(context), MachineID, jobID);
    logLine("Registering machine ", MachineID, " for job ", jobID);
    bool registered = false;
    // Unlike ||, |= calls `add` for the remaining entries even after one has registered. A fault
    // in one entry ends the loop and the request.
    for (const t__InterfaceInfo& entry : entriesOf(*ifInfo)) registered |= registration.add(entry);
    // If every entry was passed over, the call still succeeds, and the caller learns of it only
    // from Unknown and the id -1.
    response.status = registered ? Registered : Unknown;
    response.id = registered ? MachineID : -1;
  });
}
