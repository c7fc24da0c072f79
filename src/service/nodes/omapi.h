// A client of OMAPI, the protocol through which objects are changed in a running DHCP server.
//
// The service does nothing else while it waits, so a connection has a few seconds for all of its work.
// Every failure is a std::runtime_error, whose text never holds the secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"

struct evp_md_st;

namespace omapi {

/// Names with their values, which are bytes.
using Values = std::vector<std::pair<std::string, std::string>>;

/// The value for a number.
std::string number(std::uint32_t value);

/// The server has answered, and said no.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Key {
 public:
  /// The algorithm is named as in the server's configuration, such as "hmac-md5". Nothing if it is unknown.
  static std::optional<Key> make(std::string name, std::string_view algorithm, std::string secret);

  /// What the server knows the key by.
  Values identity() const { return {{"name", name_}, {"algorithm", algorithm_}}; }
  std::size_t signatureSize() const;
  std::string sign(std::string_view bytes) const;

 private:
  Key() = default;

  std::string name_;
  std::string algorithm_;
  std::string secret_;
  const evp_md_st* digest_ = nullptr;
};

enum class Opcode : std::uint32_t { Open = 1, Update = 3, Status = 5, Delete = 6 };

struct Message {
  Opcode opcode;
  /// The server's number for the object.
  std::uint32_t handle = 0;
  /// What is asked or answered, and the object's attributes.
  Values parameters = {};
  Values object = {};
};

class Connection {
 public:
  /// To the server on this host. With a key, messages are signed in both directions.
  Connection(std::uint16_t port, std::optional<Key> key);

  void send(const Message& message);
  /// The answer to what was sent last. A status other than success is a Refusal.
  Message receive();

 private:
  void write(std::string_view bytes) const;
  /// These three keep what they read in `received_`.
  std::string read(std::size_t size);
  std::uint32_t readNumber(std::size_t size = 4);
  Values readValues();

  FileDescriptor socket_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<Key> key_;
  /// The server's handle of the key; 0 as long as messages are not signed.
  std::uint32_t authenticator_ = 0;
  std::uint32_t lastID_;
  std::string received_;
};

}  // namespace omapi
