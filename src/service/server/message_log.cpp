#include "service/server/message_log.h"

#include <fcntl.h>
#include <stdsoap2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr auto kSecretElements = std::to_array<std::string_view>(
    {"password", "vCenterPassword", "esxiHostPassword", "targetcontents", "targetContents"});

/// Removes and returns the first `count` bytes, or all if there are fewer.
std::string_view take(std::string_view& rest, std::size_t count) {
  const std::string_view taken = rest.substr(0, count);
  rest.remove_prefix(taken.size());
  return taken;
}

std::string_view takeThrough(std::string_view& rest, std::string_view mark) {
  const std::size_t at = rest.find(mark);
  return take(rest, at == rest.npos ? at : at + mark.size());
}

/// A chunk's size line could otherwise cut a secret element's name in two.
std::string joinChunks(std::string_view message) {
  std::string joined(takeThrough(message, kHeaderEnd));
  if (text::lower(joined).find("chunked") == std::string::npos) return joined.append(message);
  while (!message.empty()) {
    const std::string_view sizeLine = takeThrough(message, kLineEnd);
    std::size_t size = 0;
    std::from_chars(sizeLine.data(), sizeLine.data() + sizeLine.size(), size, 16);
    joined += take(message, size);
    takeThrough(message, kLineEnd);
  }
  return joined;
}

bool isSecret(std::string_view qualifiedName) {
  return std::ranges::count(kSecretElements, qualifiedName.substr(qualifiedName.find(':') + 1)) > 0;
}

}  // namespace

std::string maskSecrets(std::string_view message) {
  const std::string joined = joinChunks(message);
  std::string masked;
  for (std::string_view rest = joined; !rest.empty();) {
    masked += takeThrough(rest, "<");
    const std::string_view name = rest.substr(0, rest.find_first_of(" \t\r\n/<>"));
    if (!isSecret(name)) continue;
    masked += takeThrough(rest, ">");
    if (masked.ends_with("/>")) continue;
    masked += "********";
    take(rest, rest.find(text::cat("</", name)));
  }
  return masked;
}

MessageLog::MessageLog(const std::filesystem::path& path, soap& context, bool withResponses)
    : file_(FileDescriptor::open(path, O_WRONLY | O_CREAT | O_APPEND, kOwnerOnly)),
      context_(context),
      runtimeReceive_(context.frecv),
      runtimeSend_(context.fsend) {
  if (::fchmod(file_.get(), kOwnerOnly) != 0) throwSystemError(path);
  active_ = this;
  context.frecv = receive;
  if (withResponses) context.fsend = send;
}

MessageLog::~MessageLog() {
  context_.frecv = runtimeReceive_;
  context_.fsend = runtimeSend_;
  active_ = nullptr;
}

void MessageLog::flush() {
  try {
    for (std::string* traffic : {&received_, &sent_}) {
      if (!traffic->empty()) file_.write(maskSecrets(std::exchange(*traffic, {})) + '\n');
    }
  } catch (const std::system_error& error) {
    sent_.clear();
    QMLoggerLogmsg(text::cat("Could not write to the message log: ", error.what()));
  }
}

std::size_t MessageLog::receive(soap* context, char* buffer, std::size_t size) {
  const std::size_t count = active_->runtimeReceive_(context, buffer, size);
  active_->received_.append(buffer, count);
  return count;
}

int MessageLog::send(soap* context, const char* bytes, std::size_t size) {
  active_->sent_.append(bytes, size);
  return active_->runtimeSend_(context, bytes, size);
}
