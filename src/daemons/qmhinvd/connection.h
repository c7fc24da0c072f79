// The UDP port on which inventories arrive, at every IPv4 address of the host. Every failure is logged.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"
#include "daemons/qmhinvd/flags.h"

class QMConnection {
 public:
  enum Status { kReady, kNoPort, kNoProtocol, kNoSocket, kNotBound };

  explicit QMConnection(const HinvFlags& flags) : flags_(flags) {}

  /// Binds the port that qmdiscoverd.port names.
  Status init();

  /// Waits for a datagram, and returns its text up to the first NUL. An empty datagram counts as a failure.
  std::optional<std::string> receiveData();

  /// To the sender of the last datagram.
  bool sendData(std::string_view bytes) const;

 private:
  Status failInit(Status status, const std::string& reason) const;
  bool transferred(ssize_t count, std::string_view operation, std::string_view call) const;

  HinvFlags flags_;
  FileDescriptor sock_;
  sockaddr_in peer_{};
};
