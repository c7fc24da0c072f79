#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/options/tool.h"
#include "virtual-manager/qmvm/commands.h"

namespace {

struct Subcommand {
  std::string_view word;
  int (*handler)(const Words&);
  bool (*accepts)(const Words&);
  /// The usage: what stands before the program's path, and after the command word.
  std::string_view leadIn;
  std::string_view synopsis;
};

template <std::size_t count>
bool exactly(const Words& words) {
  return words.size() == count;
}

bool anything(const Words& /*words*/) { return true; }

constexpr Subcommand kCommands[] = {
    {"try-login", tryLoginCommand, exactly<4>, "Usage:\n ", " <host> <username> <passwd-src> <password-input>"},
    {"mkdir", mkdirCommand, exactly<7>, "Usage:\n ",
     " <dest> <username> <passwd-src> <password-input> <datacenter> <datastore> <vmFolder>"},
    {"upload", uploadCommand, isUploadForm, "upload: in if\nUsage:\n",
     " <dest> <username> <passwd-src> <password-input> <datacenter> <datastore> <desfolderName> <srcFolder>  <fileName>"
     " [update <hmac> <job-id> <status-text> <rowId>]"},
    {"register", registerVm, exactly<6>, "Usage:\n",
     " <dest> <username> <passwd-src> <password-input>  <datastore>  <vmFilePath>"},
    {"update", updateUploadEntry, exactly<5>, "Usage:\n", " <hmac> <job-id> <status-text> <complete-time> <rowId>"},
    {"add", addUploadEntry, exactly<7>, "Usage:\n",
     " <hmac> <job-id> <servername> <username> <datacentername> <datastorename> <uploadstatus>"},
    {"upload-do-all", uploadDoAllCommand, exactly<11>, "Usage:\n",
     " <hmac> <jobId> <serverName> <user> <passwd-source> <passwd-input> <dsName> <dcName> <srcDirPath> <vmxFileName>"
     " ignore-errors|catch-errors\npasswd-input:  environment variable or actual password"},
    {"package", packageCommand, anything, "", ""},
    {"mesg", logMesg, exactly<4>, "Usage:\n", " <msgType> <msgSubType> <objID> <msg>"},
    {"addtovcenter", addToVCenterCommand, exactly<10>, "Usage: ",
     " <vCenterIPHost> <dataCenter> <vCenterClusterName>  <vCenterAdmin>  <vCenterPassword> <esxiHostName>"
     " <esxiHostUserName> <esxiHostPassword> <sslThumbPrint> <forceFlag>  "},
    {"power-on-vm", powerOnVmCommand, exactly<5>,
     "Usage: ", " <esxHost> <user> <passwordSrc> <passwordInput> <vmName>"},
};

void openLog() {
  const char* path = std::getenv("UPLOADLOGFILE");
  if (!path) tool::fail(tool::name, ": UPLOADLOGFILE should be exported.");
  toolLog.setLogFile(path);
  toolLog.open();  // The command runs without a log too.
}

int dispatch(std::string_view word, const Words& words) {
  const auto* command = std::ranges::find(kCommands, word, &Subcommand::word);
  if (command == std::end(kCommands)) {
    tool::fail("Usage:\n", tool::name,
               " <try-login|mkdir|upload|register|update|add|upload-do-all|package|addtovcenter|power-on-vm>"
               " <sub-options>\nELSE");
  }
  if (!command->accepts(words)) tool::fail(command->leadIn, tool::name, ' ', word, command->synopsis);
  return command->handler(words);
}

}  // namespace

int qmvmMain(int argc, char** argv) {
  // The scripts send both streams and the log to one file, which should tell things in their order.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A server that hangs up fails the call, also under TLS.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (argc < 2) {
      tool::fail("Usage:\n", tool::name, " <mkdir|upload|register|update|add|upload-do-all|package> <sub-options>");
    }
    openLog();
    return dispatch(argv[1], Words(argv + 2, argv + argc));
  } catch (const ToolFailure& refusal) {
    std::cout << refusal.what() << '\n';
    return EXIT_FAILURE;
  }
}
