/*
 * Binds a UDP socket and exchanges single datagrams over it. init() has to return kReady before
 * the other two calls make sense; a step of it that fails is logged, told to the starter and given
 * a status of its own. receiveData() stores the sender's address in peer_ and sendData() writes to
 * that address, so an answer has to go out before the next receive. Both pass their byte count
 * through transferred(), which decides what counts as success.
 */
#include "daemons/qmhinvd/connection.h"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/conf_reader.h"
#include "common/daemon.h"
#include "common/text.h"

namespace {

constexpr std::string_view kInit = "QMConnection::init: ";
/// More than any datagram holds, so that a NUL always follows.
constexpr std::size_t kBufferSize = 65536;

std::string lastError() {
  // Taken before the text is built, since the calls that build it may change errno.
  const int error = errno;
  return text::cat(error, " ('", std::strerror(error), "')");
}

/// Whatever follows the digits is ignored.
std::optional<std::uint16_t> configuredPort() {
  std::string value;
  if (ConfReader().getValue("qmdiscoverd.port", value) != ConfReader::kFound) return std::nullopt;
  // A text without digits gives 0 and one too long for a long gives an extreme value, so the range
  // check refuses both; "9000x" gives 9000.
  const long port = std::strtol(value.c_str(), nullptr, 10);
  if (port < 1 || port > UINT16_MAX) return std::nullopt;
  return port;
}

}  // namespace

QMConnection::Status QMConnection::init() {
  const protoent* udp = ::getprotobyname("udp");
  if (!udp) return failInit(kNoProtocol, "could not find protocol 'udp'");
  flags_.logIfVerbose(text::cat(kInit, "using ", udp->p_name, " protocol (", udp->p_proto, ")\n"));

  sock_ = FileDescriptor(::socket(AF_INET, SOCK_DGRAM, udp->p_proto));
  if (!sock_) return failInit(kNoSocket, "socket() failed, returned " + lastError());
  flags_.logIfVerbose(text::cat(kInit, "socket() returned ", sock_.get(), '\n'));

  const auto port = configuredPort();
  if (!port) return failInit(kNoPort, "could not get port number");
  flags_.logIfVerbose(text::cat(kInit, "port number is ", *port, '\n'));

  // The port has to be in network byte order; INADDR_ANY is 0, which is the same in either.
  const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(*port), .sin_addr = {INADDR_ANY}, .sin_zero = {}};
  if (::bind(sock_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failInit(kNotBound, "bind() returned " + lastError());
  }
  flags_.logIfVerbose(text::cat(kInit, "bind() suceeded!!\n"));
  return kReady;
}

std::optional<std::string> QMConnection::receiveData() {
  // Zeroed at each call, so that the text ends where the datagram does and shows nothing of an
  // earlier one.
  std::array<char, kBufferSize> buffer{};
  // recvfrom reads this as the room in peer_ and overwrites it with the length of the address, so
  // it is set anew each time.
  socklen_t peerSize = sizeof peer_;
  const ssize_t count =
      ::recvfrom(sock_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer_), &peerSize);
  if (!transferred(count, "receiveData", "recvfrom")) return std::nullopt;
  flags_.logIfVerbose(
      text::cat("QMConnection::receiveData: got the following packet (", count, " bytes):\n\t", buffer.data(), "\n\n"));
  return buffer.data();
}

bool QMConnection::sendData(std::string_view bytes) const {
  const ssize_t count =
      ::sendto(sock_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
  if (!transferred(count, "sendData", "sendto")) return false;
  flags_.logIfVerbose(text::cat("QMConnection::sendData: success (sent ", count, " bytes)\n"));
  return true;
}

QMConnection::Status QMConnection::failInit(Status status, const std::string& reason) const {
  flags_.log(LOG_CRIT, text::cat(kInit, reason, '\n'));
  tellStarter(text::cat(kInit, reason));
  return status;
}

bool QMConnection::transferred(ssize_t count, std::string_view operation, std::string_view call) const {
  if (count < 0) flags_.log(LOG_CRIT, text::cat("QMConnection::", operation, ": errno ", lastError(), '\n'));
  if (count == 0) flags_.log(LOG_INFO, text::cat("QMConnection::", operation, ": ", call, " returned 0 bytes\n"));
  return count > 0;
}
