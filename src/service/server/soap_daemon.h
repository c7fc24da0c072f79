// The whole life of a daemon that publishes the repository over SOAP: qmrepod and qmmesgd.
//
// It listens on the configured NAME.endpoint and serves one connection at a time, one request each. Handlers find the
// repository through the handle in the context's `user` slot.
#pragma once

#include "common/daemon.h"

struct soap;

struct SoapService {
  DaemonProfile daemon;
  /// The binding's soap_serve_request, which answers the request whose body has been reached.
  int (*dispatch)(soap*);
  /// What follows the address in "Cannot bind to HOST:PORT".
  const char* afterAddress = "";
};

/// Serves the one request of a connection that has been accepted on the context, as the binding's soap_serve would,
/// and returns what the daemon logs as its fault. The runtime takes a message that is no SOAP envelope for another kind
/// of HTTP request, which it would leave to the program unanswered; here it gets a client fault.
int serveRequest(soap& context, int (*dispatch)(soap*));

/// All of `main`. A failed start ends the process with status 1.
int runSoapDaemon(int argc, char** argv, const SoapService& service);

/// The port of the configured endpoint.
int listeningPort();
