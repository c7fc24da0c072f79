// How a command talks to the service, and how it fails.
//
//     const auto response = session.call("Unable to find any roles", &Vux::getRolesForUser, user.id);
//     if (items(response.rinfo).empty()) fail("User '", user.name, "' has no role.");
//
// Both end the command with status 1, so that its function reads as the path on which all goes well.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "common/text.h"
#include "service/client/repo_session.h"

/// Thrown to end a command.
struct CommandFailure {
  /// A line for standard error; empty if all has been said.
  std::string complaint = {};
  int status = 1;

  void report() const;
};

[[noreturn]] void fail(const auto&... pieces) { throw CommandFailure{text::cat(pieces...)}; }

/// Runs the step and returns its result. If it fails, the complaint follows its own.
auto orFail(const auto& step, std::string_view complaint) {
  try {
    return step();
  } catch (const CommandFailure& failure) {
    failure.report();
    fail(complaint);
  }
}

/// Runs a step that the command can do without. If it fails, it has its say and the exit status is not affected.
bool succeeds(const std::function<void()>& step);

/// Why a list is fetched. What is missing from it spoils a listing, but not a command that finds what it looks for.
enum class Purpose { Lookup, Listing };

/// The outcome of a call. The texts and lists of the response belong to the session.
template <class Response>
struct Reply {
  int code = SOAP_OK;
  Response response = {};
};

/// The few operations that anybody may call, and that therefore take no identity. No other operation has the type
/// of one of them, since their responses are theirs alone.
template <class Operation>
constexpr bool kForAnybody = std::is_same_v<Operation, decltype(&Vux::getAvailableFamilies)> ||
                             std::is_same_v<Operation, decltype(&Vux::ValidateKeyName)> ||
                             std::is_same_v<Operation, decltype(&Vux::getInstallationInfo)>;

/// The operations are members of `Vux`. Their arguments are given without the identity and the response, and texts
/// may be std::string.
class ShellSession : public RepoSession {
 public:
  /// Makes the call and reports nothing.
  template <class... Parameters>
  auto send(int (Vux::*operation)(Parameters...), const auto&... arguments) {
    using Operation = decltype(operation);
    using Last = std::tuple_element_t<sizeof...(Parameters) - 1, std::tuple<Parameters...>>;
    Reply<std::remove_reference_t<Last>> reply;
    if constexpr (kForAnybody<Operation>) {
      static_assert(sizeof...(Parameters) == sizeof...(arguments) + 1, "an argument too many or too few");
      reply.code = (proxy().*operation)(toWire(arguments)..., reply.response);
    } else {
      using First = std::tuple_element_t<0, std::tuple<Parameters...>>;
      static_assert(std::is_same_v<First, const char*>,
                    "an operation that is not for anybody takes the identity first");
      static_assert(sizeof...(Parameters) == sizeof...(arguments) + 2, "an argument too many or too few");
      reply.code = (proxy().*operation)(identity(), toWire(arguments)..., reply.response);
    }
    return reply;
  }

  /// Returns the response. A fault is reported under the failure text, and ends the command.
  auto call(std::string_view failure, auto operation, const auto&... arguments) {
    const auto reply = send(operation, arguments...);
    if (reply.code != SOAP_OK) failCall(reply.code, failure);
    return reply.response;
  }

  /// As `call`, and a status other than 0 in the response is a failure too.
  auto callChecked(std::string_view failure, auto operation, const auto&... arguments) {
    const auto response = call(failure, operation, arguments...);
    if (statusOf(response) != 0) failCall(SOAP_OK, failure);
    return response;
  }

  /// Reports the last call's fault and ends the command.
  [[noreturn]] void failCall(int code, std::string_view failure) const;

  /// Runs one step of many, such as one row of a listing. If it fails the command goes on, but a listing will end
  /// with 1.
  bool attempt(const std::function<void()>& step, Purpose purpose = Purpose::Listing);

  /// The command's own status, unless that would hide a failed attempt.
  int exitStatus(int status) const { return status == 0 && incomplete_ ? 1 : status; }

 private:
  static const char* toWire(const std::string& text) { return text.c_str(); }
  static const auto& toWire(const auto& value) { return value; }

  static int statusOf(int status) { return status; }
  static int statusOf(const auto& response) { return response.status; }

  bool incomplete_ = false;
};
