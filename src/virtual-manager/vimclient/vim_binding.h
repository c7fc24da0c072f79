// The line to one VIM server, and the exception of a step that fails on it.
//
// The session is a cookie in the context. All that responses deliver lives as long as the binding. The runtime's header
// and fault functions are those of the program's repository-service binding.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vimStub.h"

using VimReference = vim::TLX2__ManagedObjectReference*;

class VimBinding {
 public:
  VimBinding();

  static std::string endpointOf(const std::string& host) { return "https://" + host + "/sdk"; }

  /// Aims at the host, whose certificate must bear its name and come from an authority in the system's store or in
  /// SSL_CERT_FILE. False if TLS cannot be set up.
  bool aimAt(const std::string& host);

  /// Calls one of the stubs `vim::soap_call_*`; false after any failure.
  bool call(auto stub, auto&&... arguments) {
    return stub(context_.get(), endpoint_.c_str(), "urn:vim25/4.0", arguments...) == SOAP_OK;
  }

  /// The same for an operation that answers with a reference; null after any failure.
  VimReference ask(auto stub, auto&&... arguments) {
    VimReference answer = nullptr;
    return call(stub, arguments..., answer) ? answer : nullptr;
  }

  /// The last call's fault string; empty if there is none.
  std::string faultString() const;
  /// Reports the last call's fault on standard error.
  void printFault() const;

 private:
  std::unique_ptr<soap, void (*)(soap*)> context_;
  std::string endpoint_;
};

/// The results of failed operations.
enum VimCode : int {
  kVimFailed = -1,
  kMakeDirectoryFailed = 1000,
  kUploadFailed = 1001,
  kRegistrationFailed = 1002,
  kLoginFailed = 1003,
  kServiceContentFailed = 1004,
  kSslFailed = 1005,
  kLogoutFailed = 1006,
  kClusterFailed = 1007,
  kHostFolderFailed = 1008,
  kAddHostFailed = 1009,
};

/// Its description is the message, " - " and the reason, on one line. It never leaves the library.
class CVimException : public std::logic_error {
 public:
  CVimException(std::string_view reason, std::string_view message, VimCode code)
      : std::logic_error(getDescr(reason, message)), code_(code) {}
  /// The reason is the last call's fault.
  CVimException(const VimBinding& binding, std::string_view message, VimCode code)
      : CVimException(binding.faultString(), message, code) {}

  VimCode code() const { return code_; }

 private:
  static std::string getDescr(std::string_view reason, std::string_view message);

  VimCode code_;
};
