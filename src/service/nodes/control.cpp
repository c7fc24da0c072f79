// Asking a running node what it is, and telling it to reboot or to power off.
#include "service/machines/machines.h"
#include "service/nodes/agent.h"

namespace {

/// Reading the machine is enough, also to control it: the privilege decides.
NodeAgent agentOf(const Request& request, int machineID) {
  if (const auto agent = NodeAgent::at(loadMachine(request, machineID, Access::Read).getIPAddr())) return *agent;
  throw serverFault(text::cat(": Machine (id = ", machineID, ") is currently unavailable."),
                    "No IP address is registered.");
}

}  // namespace

int qmt__nodeStatus(soap* context, const char* hmac, int machineID, qmt__nodeStatusResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(machineID, kMachine).check();
    request.authorize(hmac, {QMPrivilege::MachineData});
    const NodeIdentity node = agentOf(request, machineID).uname();
    response.uname.sysname = request.copy(node.sysname);
    response.uname.nodename = request.copy(node.nodename);
    response.uname.release = request.copy(node.release);
    response.uname.version = request.copy(node.version);
    response.uname.machine = request.copy(node.machine);
  });
}

int qmt__nodeControl(soap* context, const char* hmac, int machineID, int command,
                     qmt__nodeControlResponse& /*response*/) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(machineID, kMachine).check();
    // Not PowerOn: a node that is off has no agent to ask.
    checkArgument(command == Reboot || command == PowerOff, text::cat("Invalid control command (", command, "). "));
    request.authorize(hmac, {QMPrivilege::MachineControl});
    const NodeAgent agent = agentOf(request, machineID);
    if (command == Reboot) {
      agent.reboot();
    } else {
      agent.powerOff();
    }
  });
}
