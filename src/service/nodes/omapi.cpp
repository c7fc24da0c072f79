// Both sides begin with the protocol's version and the size of a header. Then a message is
//
//     authenticator, signature size, opcode, handle, id, id answered, parameters, object, signature
//
// Numbers are big-endian and have 32 bits. A list of values is (name size of 16 bits, name, value size, value)...
// and ends with a name size of 0. The signature covers all that lies between the authenticator and itself.
#include "service/nodes/omapi.h"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "common/text.h"

namespace omapi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kVersion = 100;
constexpr std::uint32_t kHeaderSize = 24;
constexpr std::size_t kNameSizeBytes = 2;
constexpr std::size_t kMaxMessageSize = 64 * 1024;
constexpr std::chrono::seconds kTimeLimit(5);

[[noreturn]] void failWithErrno() { throw std::runtime_error(std::strerror(errno)); }

std::uint32_t toNumber(std::string_view bytes) {
  std::uint32_t value = 0;
  for (const unsigned char byte : bytes) value = value << 8 | byte;
  return value;
}

std::string encode(const Values& values) {
  const auto nameSize = [](std::size_t size) { return number(size).substr(4 - kNameSizeBytes); };
  std::string bytes;
  for (const auto& [name, value] : values) bytes += text::cat(nameSize(name.size()), name, number(value.size()), value);
  return bytes + nameSize(0);
}

std::string valueOf(const Values& values, std::string_view wanted) {
  for (const auto& [name, value] : values) {
    if (name == wanted) return value;
  }
  return {};
}

void checkStatus(const Message& status) {
  static const std::map<std::uint32_t, std::string> kResults{
      {6, "permission denied"}, {18, "already exists"},        {23, "not found"},       {25, "failure"},
      {27, "not implemented"},  {0x60009, "no key specified"}, {0x6000b, "invalid key"}};
  const std::uint32_t result = toNumber(valueOf(status.parameters, "result"));
  if (result == 0) return;
  const auto known = kResults.find(result);
  const std::string reason = known != kResults.end() ? known->second : text::cat("result ", result);
  const std::string remark = valueOf(status.parameters, "message");
  throw Refusal(remark.empty() ? reason : text::cat(reason, " (", remark, ')'));
}

FileDescriptor connectTo(std::uint16_t port) {
  // It does not block: waiting for the server's first words is also the wait for the connection.
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) failWithErrno();
  const sockaddr_in address{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}, {}};
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
    failWithErrno();
  return socket;
}

/// Moves `size` bytes by calls of `step(bytes done)`, each when the socket is ready for it.
void transfer(int socket, short readiness, Clock::time_point deadline, std::size_t size, const auto& step) {
  for (std::size_t done = 0; done < size;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd waiting{socket, readiness, 0};
    if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) == 0) throw std::runtime_error("timed out");
    const ssize_t moved = step(done);
    if (moved == 0) throw std::runtime_error("connection closed by the server");
    if (moved < 0 && errno != EAGAIN && errno != EINTR) failWithErrno();
    if (moved > 0) done += moved;
  }
}

}  // namespace

std::string number(std::uint32_t value) {
  const std::uint32_t bigEndian = htonl(value);
  return {reinterpret_cast<const char*>(&bigEndian), sizeof bigEndian};
}

std::optional<Key> Key::make(std::string name, std::string_view algorithm, std::string secret) {
  constexpr std::string_view kFamily = "hmac-";
  const std::string shortName = text::lower(algorithm.substr(0, algorithm.find('.')));
  if (!shortName.starts_with(kFamily)) return std::nullopt;
  Key key;
  key.name_ = std::move(name);
  key.algorithm_ = shortName + ".SIG-ALG.REG.INT.";
  key.secret_ = std::move(secret);
  key.digest_ = EVP_get_digestbyname(shortName.substr(kFamily.size()).c_str());
  if (!key.digest_) return std::nullopt;
  return key;
}

std::size_t Key::signatureSize() const { return EVP_MD_get_size(digest_); }

std::string Key::sign(std::string_view bytes) const {
  std::string signature(signatureSize(), '\0');
  if (!HMAC(digest_, secret_.data(), static_cast<int>(secret_.size()),
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
            reinterpret_cast<unsigned char*>(signature.data()), nullptr)) {
    throw std::runtime_error("cannot sign");
  }
  return signature;
}

Connection::Connection(std::uint16_t port, std::optional<Key> key)
    : socket_(connectTo(port)),
      deadline_(Clock::now() + kTimeLimit),
      key_(std::move(key)),
      lastID_(std::random_device()()) {
  const std::string hello = number(kVersion) + number(kHeaderSize);
  write(hello);
  if (read(hello.size()) != hello) throw std::runtime_error("protocol version mismatch");
  if (!key_) return;
  send({.opcode = Opcode::Open, .parameters = {{"type", "authenticator"}}, .object = key_->identity()});
  authenticator_ = receive().handle;
  if (authenticator_ == 0) throw std::runtime_error("key not accepted");
}

void Connection::send(const Message& message) {
  const std::string body = text::cat(number(authenticator_ ? key_->signatureSize() : 0),
                                     number(static_cast<std::uint32_t>(message.opcode)), number(message.handle),
                                     number(++lastID_), number(0), encode(message.parameters), encode(message.object));
  write(text::cat(number(authenticator_), body, authenticator_ ? key_->sign(body) : ""));
}

Message Connection::receive() {
  readNumber();  // The authenticator: only the signature is to be believed.
  received_.clear();
  const std::uint32_t signatureSize = readNumber();
  Message message{.opcode = static_cast<Opcode>(readNumber()), .handle = readNumber()};
  readNumber();  // The server's own id for the message.
  const std::uint32_t answered = readNumber();
  message.parameters = readValues();
  message.object = readValues();
  const std::string expected = authenticator_ ? key_->sign(received_) : "";
  const std::string signature = read(signatureSize);

  if (answered != lastID_) throw std::runtime_error("unexpected message");
  // A server that has another secret cannot sign its refusal with ours.
  if (message.opcode == Opcode::Status) checkStatus(message);
  if (signature.size() != expected.size() || CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0)
    throw std::runtime_error("invalid signature");
  return message;
}

void Connection::write(std::string_view bytes) const {
  transfer(socket_.get(), POLLOUT, deadline_, bytes.size(), [&](std::size_t done) {
    return ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
  });
}

std::string Connection::read(std::size_t size) {
  if (received_.size() + size > kMaxMessageSize) throw std::runtime_error("message too long");
  std::string bytes(size, '\0');
  transfer(socket_.get(), POLLIN, deadline_, size,
           [&](std::size_t done) { return ::recv(socket_.get(), bytes.data() + done, size - done, 0); });
  received_ += bytes;
  return bytes;
}

std::uint32_t Connection::readNumber(std::size_t size) { return toNumber(read(size)); }

Values Connection::readValues() {
  Values values;
  while (const std::uint32_t nameSize = readNumber(kNameSizeBytes)) {
    std::string name = read(nameSize);
    values.emplace_back(std::move(name), read(readNumber()));
  }
  return values;
}

}  // namespace omapi
