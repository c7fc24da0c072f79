// Whatever reaches qmmesgd's port, served by its handlers. Any host may send it.
#include "fuzz/soap_service.h"
#include "fuzz/target.h"
#include "messageStub.h"
#include "support/operations.h"
#include "support/programs.h"
#include "support/repository.h"

namespace {

constexpr char kNamespace[] = "urn:dizedared:message";

/// Machine 3 with its PXE interface, and its jobs 11 and 12.
void fill(Repo* repo) {
  runSql(repo, "INSERT INTO families(id, os) VALUES (5, 'CENTOS5.4')");
  runSql(repo, "INSERT INTO recipes(id, name, family_id, folder) VALUES (7, 'web', 5, 1)");
  runSql(repo, "INSERT INTO interfaces(id, machine, name, mac_addr) VALUES (4, 3, 'pxe', '52:54:00:12:ab:ef')");
  runSql(repo,
         "INSERT INTO machines(id, name, vrack, pxe_if, bmc_if, folder, status, current_job, flags) "
         "VALUES (3, 'node', 1, 4, 4, 1, 'new', 12, 1)");
  runSql(repo, "INSERT INTO jobs(id, recipe, machine, folder) VALUES (11, 7, 3, 1), (12, 7, 3, 1)");
}

}  // namespace

bool consume(const std::string& bytes) {
  static InProcessService service(soap_serve_request, fill);
  return service.serve(bytes);
}

std::vector<std::string> seeds() {
  const auto request = [](const std::string& operation, const Members& members) {
    return soapRequestIn(kNamespace, operationElement(operation, members));
  };
  std::vector<std::string> requests;
  const Members better = {{"jobID", "12"}, {"MachineID", "3"}, {"machineID", "3"}, {"objID", "12"}};
  for (const auto& [operation, members] : plausibleRequests(stagedPath("share/Mesg.wsdl"), better)) {
    requests.push_back(request(operation, members));
  }
  requests.push_back(request("registerMachine", {{"jobID", "12"},
                                                 {"MachineID", "3"},
                                                 {"ifInfo",
                                                  "<item><ipAddr>10.0.0.7</ipAddr><macAddr>52-54-00-12-ab-ef"
                                                  "</macAddr></item>"}}));
  requests.push_back(request("newMesg", {{"msgType", "job.deployment"}, {"msgSubType", "finish"}, {"objID", "12"}}));
  requests.push_back(request("saveJobData", {{"name", "n"}, {"jobID", "12"}, {"data", "aGVsbG8="}}));
  return requests;
}
