// A client's line to qmrepod: the proxy, aimed at the configured endpoint, and the caller's identity.
//
//     RepoSession session;
//     qmt__getRoleInfoResponse response;
//     if (const int code = session.proxy().getAllRoles(session.identity(), response)) {
//       session.reportSoapFault(code, "Unable to find any roles");
//
// The texts and lists of every response belong to the session, and stay valid across later calls.
#pragma once

#include <string>
#include <string_view>

#include "Vux.h"

/// The effective user's login name followed by "/users". Ends the process if the user has no name.
std::string callerIdentity();

/// Whether a call's result says that there was no answer, rather than a fault or a refusal.
bool serviceUnreachable(int code);

class RepoSession {
 public:
  /// Opens no connection; every call makes its own.
  explicit RepoSession(std::string identity = callerIdentity());
  RepoSession(const RepoSession&) = delete;
  RepoSession& operator=(const RepoSession&) = delete;

  Vux& proxy() { return proxy_; }
  const char* identity() const { return identity_.c_str(); }

  /// The detail of the last call's fault as plain text; empty if there is none.
  std::string faultDetail() const;
  /// What the last call met, for a log: the fault string, then " | " and the detail if there is one. For a call that
  /// had no answer, these are the runtime's own words.
  std::string lastFault() const;

  /// Tells on standard error what failed and the fault that the last call met.
  void reportSoapFault(int code, std::string_view what) const;

  /// Frees all responses so far, so that a client that polls does not grow.
  void releaseResponses();

 private:
  std::string endpoint_;
  std::string identity_;
  Vux proxy_;
};
