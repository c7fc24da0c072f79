/*
 * Runs the message service: the SOAP daemon passes its requests to the generated dispatcher.
 */
#include "messageStub.h"
#include "service/server/soap_daemon.h"

int main(int argc, char** argv) {
  return runSoapDaemon(
      argc, argv,
      {.daemon = {.name = "qmmesgd", .shortName = "mesgd", .identity = "QMmesgd"}, .dispatch = soap_serve_request});
}
