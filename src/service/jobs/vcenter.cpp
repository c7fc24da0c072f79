// Adds an ESX host to a vCenter cluster. A script does the work, and the service waits for it.
#include <array>
#include <cstdio>
#include <system_error>

#include "common/daemon.h"
#include "common/held_signals.h"
#include "common/paths.h"
#include "common/process.h"
#include "libqmcgen/qmlogger.h"
#include "service/frame/request.h"
#include "serviceStub.h"

namespace {

// The script's exit statuses. The last is a shell's for a program that cannot be started.
constexpr int kRegistered = 0;
constexpr int kAlreadyRegistered = 2;
constexpr int kNotStarted = 127;

/// One of the script's arguments.
struct Attribute {
  const char* name;
  const char* value;
  /// A secret travels in the environment variable of its name, and that name is the argument.
  bool secret = false;
};

using Attributes = std::array<Attribute, 9>;

std::string requestLine(const Attributes& attributes) {
  std::vector<std::string_view> values;
  for (const Attribute& attribute : attributes) {
    if (!attribute.secret) values.emplace_back(attribute.value);
  }
  return "In register ESX to vCenter " + text::join(values, " : ");
}

int runScript(const Attributes& attributes) {
  Command script{.arguments = {paths::installed("bin/vcenter-esx.sh")}};
  for (const auto& [name, value, secret] : attributes) {
    script.arguments.emplace_back(secret ? name : value);
    if (secret) script.environment[name] = value;
  }
  try {
    // The daemon's reaper would take the script's status.
    const HeldSignals reaper{SIGCHLD};
    return run(script);
  } catch (const std::system_error& error) {
    QMLoggerLogmsg(error.what());
    return kNotStarted;
  }
}

Fault plainFault(const char* message) { return {Blame::Server, message, message, /*prefixed=*/false}; }

void registerHost(const Attributes& attributes) {
  if (daemonOptions().verbosity > 1) QMLoggerLogmsg(requestLine(attributes));
  const int status = runScript(attributes);
  QMLoggerLogmsg(text::cat("Return Value from vcenter-esx.sh command : ", status));
  if (status == kAlreadyRegistered) {
    QMLoggerLogmsg(requestLine(attributes));
    throw plainFault("ESX Host is already registered to vCenter");
  }
  if (status != kRegistered) {
    constexpr char kFailed[] = "vCenter-ESX Host registration failed.Please check the logs.";
    QMLoggerLogmsg(kFailed);
    std::perror("Msg");
    throw plainFault(kFailed);
  }
  QMLoggerLogmsg("vCenter-ESX Host Registeration Success");
}

}  // namespace

int qmt__registerEsxHostTovCenter(soap* context, const char* hmac, const char* vCenterIPHost,
                                  const char* vCenterDataCenter, const char* vCenterClusterName,
                                  const char* vCenterAdmin, const char* vCenterPassword, const char* esxiHostName,
                                  const char* esxiHostUserName, const char* esxiHostPassword, const char* forceFlag,
                                  t__IDResponse& /*response*/) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::ActionLogs, QMPrivilege::JobData});
    const Attributes attributes{{
        {"vCenterIPHost", vCenterIPHost},
        {"vCenterDataCenter", vCenterDataCenter},
        {"vCenterClusterName", vCenterClusterName},
        {"vCenterAdmin", vCenterAdmin},
        {"vCenterPassword", vCenterPassword, /*secret=*/true},
        {"esxiHostName", esxiHostName},
        {"esxiHostUserName", esxiHostUserName},
        {"esxiHostPassword", esxiHostPassword, /*secret=*/true},
        {"forceFlag", forceFlag},
    }};
    for (const Attribute& attribute : attributes) {
      Arguments().present(attribute.value, text::cat("vCenter attribute - ", attribute.name)).check();
    }
    registerHost(attributes);
  });
}
