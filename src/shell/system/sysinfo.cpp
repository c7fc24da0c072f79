// print sysinfo: the machine on which the service runs.
#include <chrono>

#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace {

int printSysInfoCommand(ShellSession& session, const NoOptions&) {
  const t__InstallationInfo server = orFail(
      [&] { return session.call("Unable to retrieve installation information", &Vux::getInstallationInfo).info; },
      "Failed to get installation information (1).");
  std::string processor = textOf(server.serverCPU);
  if (processor.ends_with('\n')) processor.pop_back();
  const std::chrono::hh_mm_ss uptime{std::chrono::seconds(server.serverUptime)};

  printLine();
  printLine("Server Name:   ", textOf(server.serverName));
  printLine("Server OS:     ", textOf(server.serverOS));
  printLine("Server CPUs:   ", server.serverNCPUs, ' ', processor);
  printLine("Server Memory: ", server.serverMemory, " MB RAM available");
  printLine("Server Uptime: ", uptime.hours().count(), ':', uptime.minutes().count(), ':', uptime.seconds().count(),
            " (h:m:s)");
  printLine();
  return 0;
}

const CommandGroup<NoOptions> kCommands = {
    {.verb = "print",
     .noun = "sysinfo",
     .options = {},
     .refusesWords = true,
     .help = {.lines = {"Prints server information (uptime, etc) ", "about this Tessarin server."}},
     .run = printSysInfoCommand},
};

}  // namespace
