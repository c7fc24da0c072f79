// Whatever reaches qmrepod's port, served by its handlers.
#include "common/text.h"
#include "fuzz/soap_service.h"
#include "fuzz/target.h"
#include "libqmrepo/users/auth.h"
#include "serviceStub.h"
#include "support/family_builder.h"
#include "support/operations.h"
#include "support/programs.h"
#include "support/repository.h"

namespace {

constexpr char kNamespace[] = "urn:dizedared:service";
/// Everybody has this login, and the process may speak for anybody.
constexpr char kCaller[] = "root/users";

/// A family, and records with the id 1 that are open to all: a machine, its rack, a recipe, a job and its setting.
/// The caller holds every privilege.
void fill(Repo* repo) {
  const FamilyBuilder family(repo);
  runSql(repo, text::cat("INSERT INTO recipes(id, name, family_id, type_id, folder, other_perm) VALUES(1, 'web', ",
                         family.id(), ", 1, 1, 7)"));
  runSql(repo,
         "INSERT INTO interfaces(id, machine, name, mac_addr, ip_addr) VALUES(1, 1, 'pxe', "
         "'52:54:00:12:ab:ef', '127.0.0.1')");
  runSql(repo,
         "INSERT INTO machines(id, name, vrack, pxe_if, bmc_if, folder, other_perm) VALUES(1, 'a', 1, 1, 1, 1, 7)");
  runSql(repo, "INSERT INTO build_groups(id, name, folder, other_perm) VALUES(1, 'farm', 1, 7)");
  runSql(repo, "INSERT INTO jobs(id, recipe, machine, folder, other_perm) VALUES(1, 1, 1, 1, 7)");
  runSql(repo, "INSERT INTO settings2(id, actiontypeid, flags, folder, other_perm) VALUES(1, 1, 0, 1, 7)");
  runSql(repo, "UPDATE vracks SET other_perm = 7");

  std::string errmsg;
  QMUser root{.name = "root", .systemUID = 0};
  root.id = orThrow(newUser(repo, root, errmsg), errmsg);
  const QMRole role{.id = std::stoi(runSql(repo, "INSERT INTO roles(name) VALUES ('fuzz') RETURNING id"))};
  orThrow(addUserToRole(repo, root, role, errmsg), errmsg);
  runSql(repo,
         text::cat("INSERT INTO roles_privileges(role_id, privilege_id) SELECT ", role.id, ", id FROM privileges"));
}

}  // namespace

bool consume(const std::string& bytes) {
  static InProcessService service(soap_serve_request, fill);
  return service.serve(bytes);
}

std::vector<std::string> seeds() {
  std::vector<std::string> requests;
  for (auto [operation, members] : serviceRequests(stagedPath("share/Vux.wsdl"))) {
    if (members.contains("hmac")) members["hmac"] = kCaller;
    requests.push_back(soapRequestIn(kNamespace, operationElement(operation, members)));
  }
  return requests;
}
