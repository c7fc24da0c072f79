// The events that the system's log daemon has stored in the repository.
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace {

struct SyslogOptionData {
  /// Empty for every host.
  std::string hostname;
  /// 0 for no limit.
  int numEvents = 0;
};

int printSyslogCommand(ShellSession& session, const SyslogOptionData& options) {
  const auto response =
      session.call("Unable to find any system events", &Vux::getSystemEvents, options.hostname, options.numEvents);
  const auto events = items(response.events);
  if (events.empty()) {
    printError("No system events are accessible. ");
    return 0;
  }
  constexpr int kHostWidth = 24;
  printLine(padded("Date", 26), ' ', padded("Host", kHostWidth), " Message");
  for (const t__SystemEvent& event : events) {
    printLine(textOf(event.receivedAt), ' ', padded(textOf(event.fromHost), kHostWidth), ' ', textOf(event.message));
  }
  return 0;
}

const CommandGroup<SyslogOptionData> kCommands = {
    {.verb = "print",
     .noun = "syslog",
     .options = {Option("hostname", "h", "Host name", &SyslogOptionData::hostname, NonEmptyText{}),
                 Option("numevents", "n", "Number of syslog events", &SyslogOptionData::numEvents, Number{})},
     .help = {.lines = {"Prints events (in descending time order from most recent)",
                        "  captured by the syslog mechanism.",
                        "If no hostname is provided, the results are unfiltered.",
                        "If numevents is not provided, all events are shown", "  (could take considerable time)."}},
     .run = printSyslogCommand},
};

}  // namespace
