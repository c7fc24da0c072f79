// A copy of a daemon's SOAP traffic, for its owner's eyes only and with passwords and setting values masked.
//
// A secret can straddle two reads, so a connection's traffic is gathered and written when the connection is over.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/files.h"

struct soap;

/// The HTTP message with asterisks for the content of every secret element. A chunked body is joined first.
std::string maskSecrets(std::string_view message);

/// There is one at a time: the runtime's hooks carry no pointer of ours.
class MessageLog {
 public:
  /// Appends to the file from now on. Throws std::system_error if it cannot be opened.
  MessageLog(const std::filesystem::path& path, soap& context, bool withResponses);
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;
  ~MessageLog();

  /// Writes what has passed since the last call.
  void flush();

 private:
  static std::size_t receive(soap* context, char* buffer, std::size_t size);
  static int send(soap* context, const char* bytes, std::size_t size);

  static inline MessageLog* active_ = nullptr;

  FileDescriptor file_;
  soap& context_;
  decltype(&receive) runtimeReceive_;
  decltype(&send) runtimeSend_;
  std::string received_;
  std::string sent_;
};
