// The commands that reach a running machine, through the service and the agent on that machine.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/machines/machine_options.h"

namespace {

using namespace machine_options;

/// Returns the machine that the options name.
MachineRecord checkMachineIsUp(ShellSession& session, const MachineOptionData& options) {
  MachineRecord machine = chooseMachine(session, options).machine;
  if (machine.status != "up") {
    fail("Machine '", machine.name,
         "' is currently down and must be powered on manually before it can be controlled remotely.");
  }
  return machine;
}

int identifyMachineCommand(ShellSession& session, const MachineOptionData& options) {
  const MachineRecord machine = checkMachineIsUp(session, options);
  const t__nodeStatus node =
      session.call(text::cat("Failed to get status of machine '", machine.name, "'"), &Vux::nodeStatus, machine.id)
          .uname;
  printLine("Machine '", machine.name, "' (id = ", machine.id, ") identity:");
  printLine("      Nodename: ", textOf(node.nodename));
  printLine("      Sysname:  ", textOf(node.sysname));
  printLine("      Release:  ", textOf(node.release));
  printLine("      Version:  ", textOf(node.version));
  printLine("      Arch:     ", textOf(node.machine));
  return 0;
}

/// Ends when the agent has accepted the order, not when the machine has obeyed it.
int controlMachine(t__ControlType control, std::string_view action, ShellSession& session,
                   const MachineOptionData& options) {
  const MachineRecord machine = checkMachineIsUp(session, options);
  const std::string subject = text::cat(action, " of machine '", machine.name, "'");
  session.call(subject + " failed", &Vux::nodeControl, machine.id, control);
  printLine(subject, " is under way.");
  return 0;
}

const std::vector<std::string> kHelpLines = {"At least one of the options must be specified to uniquely ",
                                             "identify the machine."};

const CommandGroup<MachineOptionData> kCommands = {
    {.verb = "identify",
     .noun = "machine",
     .options = {kMachineId, kMachine},
     .help = {.lines = kHelpLines},
     .run = identifyMachineCommand},
    {.verb = "poweroff",
     .noun = "machine",
     .options = {kMachineId, kMachine},
     .help = {.lines = kHelpLines},
     .run = std::bind_front(controlMachine, PowerOff, "Power off")},
    {.verb = "reboot",
     .noun = "machine",
     .options = {kMachineId, kMachine},
     .help = {.lines = {text::join(kHelpLines, "")}},
     .run = std::bind_front(controlMachine, Reboot, "Reboot")},
};

}  // namespace
