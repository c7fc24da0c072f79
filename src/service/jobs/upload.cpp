// Starts the upload of a job's image to an ESX host. The script goes on alone, and reports through the job's outputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/files.h"
#include "common/paths.h"
#include "common/process.h"
#include "libqmcgen/vmname.h"
#include "libqmrepo/jobs/jobs.h"
#include "service/jobs/outputs.h"
#include "service/jobs/vm_images.h"
#include "serviceStub.h"

namespace {

constexpr char kDefaultDataCenter[] = "ha-datacenter";
constexpr mode_t kLogMode = 0640;

struct Destination {
  std::string server;
  std::string user;
  std::string password;
  std::string datastore;
  std::string dataCenter;
  bool powerOn;
};

QMJobInfo loadJobToUpload(const Request& request, int jobID) {
  QMJobInfo job(request.repo(), jobID);
  if (!job.isUpToDate()) {
    throw request.databaseFault(text::cat(": Failed to get job data for job (id = ", jobID, ")."), "");
  }
  if (!request.isBuiltInOwner()) request.requireAccess(job, Access::Read, "job");
  return job;
}

void refuseWhileUploading(const Request& request, int jobID) {
  const auto uploads = uploadsOf(request, jobID);
  if (std::ranges::all_of(uploads, [](const QMJobStatus& upload) { return upload.completed > 0; })) return;
  const std::string phrase = text::cat(": Job Upload is in Progress. Please try after some time. JobId: ", jobID,
                                       "Status:", uploads.front().status);
  request.logFailure(phrase, "");
  throw clientFault(phrase, "");
}

/// An empty log. Anybody can foresee its name and put something there first, so it is looked at before it is touched.
FileDescriptor openLog(const std::string& path) {
  auto log = FileDescriptor::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, kLogMode);
  struct stat status {};
  if (::fstat(log.get(), &status) != 0) throwSystemError("cannot examine " + path);
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
    throw std::runtime_error(path + " is not a file of the service's own");
  }
  if (::fchmod(log.get(), kLogMode) != 0 || ::ftruncate(log.get(), 0) != 0) throwSystemError("cannot empty " + path);
  return log;
}

/// Throws std::runtime_error if the script cannot be started.
void startUpload(const char* hmac, const QMJobInfo& job, const Destination& to) {
  const std::filesystem::path image = VMImages().findLatestVMImageForJob(job.getMachineID(), job.getID());
  if (image.empty()) throw std::runtime_error("The server build has no virtual-machine image.");
  const std::string entry = image.filename();
  const std::string directory = entry.substr(entry.find(vmImageTag(job.getMachineID(), job.getID())));
  const VMName name{.jobId = job.getID(), .machineId = job.getMachineID()};
  const std::string configuration = text::cat(directory, '/', name.getImgName(), VMName::vmxExt);
  const std::string variable = text::cat("ServPasswd", job.getID());
  const FileDescriptor log = openLog(text::cat("/tmp/", directory, ".log"));

  Command script{.arguments = {paths::installed("bin/qmvm-cmd.sh"), hmac, std::to_string(job.getID()), to.server,
                               to.user, "passwd-from-env", variable, to.datastore, to.dataCenter, image, configuration},
                 .environment = {{variable, to.password}},
                 .output = log.get(),
                 .errors = log.get()};
  if (to.powerOn) script.arguments.emplace_back("poweron");
  spawn(script);
}

}  // namespace

int qmt__uploadServerBuild(soap* context, const char* hmac, int jobid, const char* servername,
                           const char* datacentername, const char* datastore, const char* username,
                           const char* password, int poweron, qmt__uploadServerBuildResponse& /*response*/) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::JobCreate});
    checkId(jobid, "job");
    Arguments().present(username, "ESX credentials - User Name").check();
    Arguments().present(servername, "ESX Server name").check();
    Arguments().present(datastore, "ESX Server data store").check();
    checkArgument(password != nullptr, "Invalid (NULL) Password ");

    const QMJobInfo job = loadJobToUpload(request, jobid);
    refuseWhileUploading(request, jobid);
    auditUpload(request, jobid, "start", text::cat("Job upload for build #", jobid, " has been initiated"));
    try {
      startUpload(hmac, job,
                  {.server = servername,
                   .user = username,
                   .password = password,
                   .datastore = datastore,
                   .dataCenter = isEmpty(datacentername) ? kDefaultDataCenter : datacentername,
                   .powerOn = poweron != 0});
    } catch (const std::runtime_error& error) {
      const std::string phrase = text::cat(": Failed to start the upload of Server Build (id = ", jobid, ").");
      request.logFailure(phrase, error.what());
      throw serverFault(phrase, error.what());
    }
  });
}
