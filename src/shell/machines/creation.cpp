// Registering machines: real ones by their Ethernet address, and virtual ones, to which the service gives an address.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/machines/machine_options.h"

namespace {

using namespace machine_options;

int rackOfNewMachine(ShellSession& session, const MachineOptionData& options) {
  const auto racks = getVRacksFromFolders(session, getFolderTypes(session));
  if (const int id = requestedVRackId(options, racks); id != 0) return id;
  for (auto rack = racks.rbegin(); rack != racks.rend(); ++rack) {
    if (rack->name == "Newly Discovered Machines") return rack->id;
  }
  fail("No option --vrackid=number given and no default vrack found ");
}

int cpuCount(const MachineOptionData& options) { return options.ncpus == 0 ? 1 : options.ncpus; }

int addMachineCommand(ShellSession& session, const MachineOptionData& options) {
  const int rackId = rackOfNewMachine(session, options);
  const std::string failure = text::cat("Unable to add machine '", options.machineName, "'");
  const std::string& bmcEther = options.bmcEther.empty() ? options.pxeEther : options.bmcEther;
  const auto created = session.call(failure, &Vux::newMachine, options.machineName, rackId, options.arch, options.cpu,
                                    cpuCount(options), options.pxeEther, bmcEther, /*AssetTag=*/"", /*Location=*/"");
  // An address or a name that is in use is no fault to the service: it answers with a negative id.
  if (created.id < 1) fail(failure);
  printLine(created.id);
  return 0;
}

int vmTypeNamed(ShellSession& session, const std::string& name) {
  const auto types = items(session.call("Unable to get virtual machine types''", &Vux::getVMTypes).vmtypelist);
  for (auto type = types.rbegin(); type != types.rend(); ++type) {
    if (textOf(type->typeName) == name) return type->type;
  }
  fail("Invalid vmtype parameter given --vmtype=type ...");
}

int addVirtualMachineCommand(ShellSession& session, const MachineOptionData& options) {
  const std::string& name = options.machineName;
  const int rackId = rackOfNewMachine(session, options);
  const int type = vmTypeNamed(session, options.vmType);
  const std::string failure = text::cat("Unable to add virtual machine '", name, "'");
  const auto created = session.call(failure, &Vux::newSimpleMachine, name, rackId, options.cpu, cpuCount(options));
  if (created.id < 1) fail(failure);  // A name in use, as with a real machine.
  session.callChecked(text::cat("Unable to update data for new virtual machine '", name, "'"), &Vux::setVMMachineInfo,
                      created.id, type);
  printLine(created.id);
  return 0;
}

const Option kPxeEther = Option("pxe_ether", "e", "PXE ethernet (MAC) address", &Data::pxeEther, NonEmptyText{})
                             .valueName("ethernet address");
const Option kBmcEther = Option("bmc_ether", "b", "BMC ethernet (MAC) address", &Data::bmcEther, NonEmptyText{})
                             .valueName("ethernet address");
const Option kVmType =
    Option("vmtype", "t", "Virtual Machine type", &Data::vmType, NonEmptyText{}).valueName("Virtual Machine type name");

constexpr char kDefaultsHelp[] =
    "If neither --vrack nor --vrackid are specified, the ID of the \n"
    "          'Newly Discovered Machines' virtual rack is used.\n"
    "        If --ncpus is not specified, a value of 1 is used.";

const CommandGroup<MachineOptionData> kCommands = {
    {.verb = "add",
     .noun = "machine",
     .options = {kMachine.required(), kPxeEther.required(), kArch.required(), kCpu.required(), kVRackId, kVRack, kNcpus,
                 kBmcEther},
     .help = {.lines = {kDefaultsHelp, "If --bmc_ether is not specified, the value --pxe_ether is used."}},
     .run = addMachineCommand},
    {.verb = "add",
     .noun = "virtualmachine",
     .options = {kMachine.required(), kCpu.required(), kVmType.required(), kNcpus, kVRackId, kVRack},
     .help = {.lines = {"add virtualmachine is like 'add machine' but only the",
                        "options that make sense for a virtual machine are available.", kDefaultsHelp}},
     .run = addVirtualMachineCommand},
};

}  // namespace
