// Work on ESX hosts. The shell gathers the values and the passwords; a script on the server does the rest.
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/machines/password.h"

namespace QmshvmOperations {
namespace {

struct vmOptionData {
  std::string esxUserName;
  std::string esxServerName;
  std::string esxDataStore;
  std::string esxDataCenterName;
  int jobId = -1;
  bool powerOn = false;
  std::string vCenterIPHost;
  std::string vCenterDataCenter;
  std::string vCenterClusterName;
  std::string vCenterAdmin;
  std::string esxHostName;
  std::string esxHostUserName;
  std::string forceFlag;
};

constexpr char kEsxPrompt[] = "Please enter password for ESX Host: ";
constexpr int kForbidden = 403;

int registerVCenterCommand(ShellSession& session, const vmOptionData& options) {
  const std::string vCenterPassword = readPassword("Please enter password for vCenter: ");
  const std::string esxPassword = readPassword(kEsxPrompt);
  std::cout << "Registering ESX host to vCenter cluster in progress... " << std::endl;

  const auto [code, response] =
      session.send(&Vux::registerEsxHostTovCenter, options.vCenterIPHost, options.vCenterDataCenter,
                   options.vCenterClusterName, options.vCenterAdmin, vCenterPassword, options.esxHostName,
                   options.esxHostUserName, esxPassword, options.forceFlag);
  if (code == kForbidden) {
    printLine(
        "Sorry, you are not authorized to execute this command. "
        "Please contact your system administrator to change your access permissions.");
    return 1;
  }
  if (code != SOAP_OK || response.status != 0) {
    session.failCall(code, "Unable to add ESX host to vCenter.Please check the log file for more details\n");
  }
  printLine("\nESX host registered successfully with vCenter cluster");
  return 0;
}

/// Ends when the upload has begun.
int jobJobUploadCommand(ShellSession& session, const vmOptionData& options) {
  const int jobId = options.jobId;
  if (jobId < 1) fail("No server build ID specified.");
  // Nobody should type a password for a job that is not there.
  session.callChecked(text::cat("Unable to get Job Information for server build (id = ", jobId, ")."), &Vux::getJobInfo,
                      jobId);

  const std::string password = readPassword(kEsxPrompt);
  session.callChecked(text::cat("Unable to preform Job Upload process for Server Build (id = ", jobId,
                                ").Please check the log file for more details "),
                      &Vux::uploadServerBuild, jobId, options.esxServerName, options.esxDataCenterName,
                      options.esxDataStore, options.esxUserName, password, options.powerOn ? 1 : 0);
  return 0;
}

using Data = vmOptionData;

const std::vector<Option<Data>> kUploadOptions = {
    Option("jobid", "j", "job id", &Data::jobId,
           Number{.ifNotNumeric = "--{option} option given as non-numeric string {text}"})
        .required(),
    Option("esxServerName", "S", "ESX Server Name", &Data::esxServerName, AnyText{}).required(),
    Option("esxUserName", "U", "User Name of ESX Server", &Data::esxUserName, AnyText{})
        .valueName("ESX User Name Credential")
        .required(),
    Option("esxDataStore", "D", "Data Store location of ESX Server", &Data::esxDataStore, AnyText{})
        .valueName("ESX DataStore location")
        .required(),
    Option("esxDataCenterName", "C", "Data Center Name of ESX Server", &Data::esxDataCenterName, AnyText{})
        .valueName("ESX Data Center Name"),
    Option("powerOn", "P", "Setting this option will let Virtual Machine to Power On after registration with ESX/ESXi",
           &Data::powerOn)
        .repeatable(),
};

const std::vector<Option<Data>> kVCenterOptions = {
    Option("vCenterIPHost", "vch", "vCenterIP or HostName", &Data::vCenterIPHost, AnyText{}).required(),
    Option("vCenterDataCenter", "vdc", "vCenter DataCenter Name", &Data::vCenterDataCenter, AnyText{}).required(),
    Option("vCenterClusterName", "vcn", "vCenter Cluster Name", &Data::vCenterClusterName, AnyText{}),
    Option("vCenterAdmin", "va", "vCenter Admin", &Data::vCenterAdmin, AnyText{}).required(),
    Option("esxHostName", "ehn", "ESX Host Name", &Data::esxHostName, AnyText{}).required(),
    Option("esxHostUserName", "ehun", "ESX Host User Name", &Data::esxHostUserName, AnyText{}).required(),
    Option("forceFlag", "ff",
           "true/false (small-case). This flag forces an already 'vCenter-connected' ESX/ESXi host to disconnect & "
           "reconnect to the new specified vCenter. ",
           &Data::forceFlag, AnyText{})
        .valueName("force flag")
        .required(),
};

const CommandGroup<vmOptionData> kCommands = {
    {.verb = "job",
     .noun = "jobupload",
     .options = kUploadOptions,
     .help = {.lines = {"This command initiates job upload for a virtual machine on to the specified ESX/ESXi server. "
                        "Once upload is finished, it also registers the Virtual Machine."}},
     .run = jobJobUploadCommand},
    {.verb = "register",
     .noun = "vcenter",
     .options = kVCenterOptions,
     .help = {.lines = {"This command registers a ESX/ESXi host to vCenter cluster.It uses existing datacenter/cluster "
                        "if present else tries to create a new one.\n"
                        "\t Please enter the password for vCenter & ESX Host when prompted."}},
     .run = registerVCenterCommand},
};

}  // namespace
}  // namespace QmshvmOperations
