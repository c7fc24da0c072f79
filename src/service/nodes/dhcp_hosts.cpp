#include "service/nodes/dhcp_hosts.h"

#include <syslog.h>

#include <cstdio>
#include <limits>

#include "common/base64.h"
#include "common/conf_reader.h"
#include "common/daemon.h"
#include "common/text.h"
#include "libqmcgen/safe_string.h"
#include "service/nodes/omapi.h"

namespace {

constexpr std::uint16_t kDefaultPort = 21308;
constexpr std::uint32_t kEthernet = 1;

void warn(const std::string& message) {
  if (daemonOptions().detach) {
    ::syslog(LOG_WARNING, "%s", message.c_str());
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

/// Reads "OPENING (NUMBER)", the gap and the reason. The number tells which step failed, and where it was logged.
struct Warning {
  void operator()(std::string_view reason = {}) const {
    warn(text::cat(opening, " (", daemonOptions().detach ? inSyslog : onStandardError, ')', gap, reason));
  }

  std::string_view opening;
  int inSyslog;
  int onStandardError;
  std::string_view gap = ":";
};

struct Warnings {
  Warning badKey;
  Warning notConnected;
  Warning notSent;
  Warning notAnswered;
  Warning refused;
};

constexpr Warnings kAdding{{"Could not create dhcp authenticator", 169, 172, ""},
                           {"dhcpctl_connect failed", 180, 184, " :"},
                           {"dhcpctl_open_object client failed", 214, 218},
                           {"Adding host client failed", 227, 231},
                           {"Adding host server failed", 237, 241, ": "}};

constexpr Warnings kRemoving{{"Could not create dhcp authenticator", 281, 284, ""},
                             {"dhcpctl_connect failed", 292, 296},
                             {"dhcpctl_object_remove client failed", 323, 327},
                             {"Removing host client failed", 336, 340},
                             {"Removing host server failed", 346, 350}};

/// As the configuration has them.
struct DhcpSettings {
  std::string keyName;
  std::string secret;
  std::string port;
  std::string algorithm;
  std::string group;
};

/// A value that was found holds for the life of the process. One that is missing is looked for again.
const DhcpSettings& loadDhcpSettings() {
  static DhcpSettings settings;
  const auto known = [](const char* key, std::string& value) {
    return !value.empty() || ConfReader().getValue(key, value) == ConfReader::kFound;
  };
  if (!known("qmdhcp.omapi-key", settings.keyName)) warn("qmdhcp.omapi-key not specified");
  if (!known("qmdhcp.omapi-secret", settings.secret)) {
    warn("qmdhcp.omapi-secret not specified, turning off authentication");
    settings.keyName.clear();
  }
  known("qmdhcp.omapi-port", settings.port);
  if (!known("qmdhcp.omapi-mech", settings.algorithm)) settings.algorithm = "hmac-md5";
  if (!known("qmdhcp.pnodes-group", settings.group)) settings.group = "DizedaredPNodes";
  return settings;
}

std::uint16_t portOf(const DhcpSettings& settings) {
  long port = 0;
  const bool usable = safe_strtol(settings.port.c_str(), nullptr, 10, &port) == 0 && port >= 0 &&
                      port <= std::numeric_limits<std::uint16_t>::max();
  return usable ? port : kDefaultPort;
}

/// One call's dealings with the server. After a failure, which it reports, it does nothing more.
class Conversation {
 public:
  Conversation(const DhcpSettings& settings, const Warnings& warnings) : warnings_(warnings) {
    std::optional<omapi::Key> key;
    if (!settings.keyName.empty()) {
      key = omapi::Key::make(settings.keyName, settings.algorithm, decodeBase64(settings.secret));
      if (!key) warnings_.badKey();
    }
    try {
      server_.emplace(portOf(settings), key);
    } catch (const std::runtime_error& error) {
      warnings_.notConnected(error.what());
    }
  }

  /// Returns the handle that the answer names.
  std::uint32_t ask(const omapi::Message& message) {
    if (!server_) return 0;
    const Warning* failure = &warnings_.notSent;
    try {
      server_->send(message);
      failure = &warnings_.notAnswered;
      return server_->receive().handle;
    } catch (const omapi::Refusal& refusal) {
      warnings_.refused(refusal.what());
    } catch (const std::runtime_error& error) {
      (*failure)(error.what());
    }
    server_.reset();
    return 0;
  }

 private:
  const Warnings& warnings_;
  std::optional<omapi::Connection> server_;
};

std::string hostName(int machineID) { return text::format("machine-%05d", machineID); }

}  // namespace

void addDhcpHost(int machineID, const std::array<unsigned char, 6>& mac) {
  const DhcpSettings& settings = loadDhcpSettings();
  Conversation server(settings, kAdding);
  server.ask({.opcode = omapi::Opcode::Open,
              .parameters = {{"type", "host"}, {"create", omapi::number(1)}, {"update", omapi::number(1)}},
              .object = {{"name", hostName(machineID)},
                         {"hardware-address", std::string(mac.begin(), mac.end())},
                         {"hardware-type", omapi::number(kEthernet)},
                         {"group", settings.group}}});
}

void removeDhcpHost(int machineID) {
  Conversation server(loadDhcpSettings(), kRemoving);
  const std::uint32_t host = server.ask(
      {.opcode = omapi::Opcode::Open, .parameters = {{"type", "host"}}, .object = {{"name", hostName(machineID)}}});
  server.ask({.opcode = omapi::Opcode::Delete, .handle = host});
}
