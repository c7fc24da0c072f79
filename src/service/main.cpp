#include "service/server/soap_daemon.h"
#include "serviceStub.h"

int main(int argc, char** argv) {
  return runSoapDaemon(
      argc, argv,
      {.daemon = {.name = "qmrepod", .identity = "QMrepod"}, .dispatch = soap_serve_request, .afterAddress = ","});
}
