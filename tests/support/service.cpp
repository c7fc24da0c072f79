/*
 * Gives each test a running daemon and two ways to reach it: the SOAP proxy, and raw bytes over a
 * socket. The constructor reopens the repository and starts the daemon before it sets the proxy's
 * endpoint, so that calls go to the port in use. Users are written straight into that repository,
 * and a call's outcome is flattened into one string to compare.
 */
#include "support/service.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>

#include "common/paths.h"
#include "common/text.h"
#include "support/operations.h"

FileDescriptor connectTo(int port) {
  FileDescriptor connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throwSystemError("cannot connect");
  }
  return connection;
}

std::string soapRequest(std::string_view body, std::string_view headers) {
  return soapRequestIn("urn:dizedared:service", body, headers);
}

ServiceTest::ServiceTest(const std::filesystem::path& origin) : RepositoryTest(origin), installation(origin) {
  // The base's handle is given up before the path is asked for again, now that the installation
  // member is built; repo is the raw pointer out of owner, so it is taken anew.
  owner.reset();
  databasePath = paths::repository();
  owner = Repo::open("test", databasePath, errmsg, Patience::Work);
  repo = owner.get();
  installation.start("qmrepod", {"-v"});
  // The session read the endpoint before the daemon started, which may have moved it to another port.
  endpoint_ = text::cat("http://127.0.0.1:", installation.servicePort);
  // The proxy holds only this pointer, so endpoint_ must not change afterwards.
  service.endpoint = endpoint_.c_str();
}

const char* ServiceTest::addUser(const std::string& name, const std::vector<QMPrivilege::ActionType>& actions,
                                 const std::vector<std::string>& furtherGroups) {
  QMUser user{.name = name, .systemUID = installation.addAccount(name, furtherGroups)};
  user.id = orThrow(newUser(repo, user, errmsg), errmsg);
  if (!actions.empty()) {
    const QMRole role{.id = std::stoi(sql(text::cat("INSERT INTO roles(name) VALUES ('", name, "') RETURNING id")))};
    orThrow(addUserToRole(repo, user, role, errmsg), errmsg);
    for (const int action : actions) {
      sql(text::cat("INSERT INTO roles_privileges(role_id, privilege_id) SELECT ", role.id,
                    ", id FROM privileges WHERE action = ", action));
    }
  }
  // A list never moves its strings, so identities handed out earlier stay valid as users are
  // added.
  return identities_.emplace_back(name + "/users").c_str();
}

std::string ServiceTest::answer(int code) {
  if (code == SOAP_OK) return kOk;
  if (code != SOAP_CLI_FAULT && code != SOAP_SVR_FAULT) return std::to_string(code);
  // The lookahead leaves the colon in place: "qmt__getUser: Bad request" becomes ": Bad request",
  // and the answer "Client: Bad request | " and the detail.
  static const std::regex prefix("^(urn:dizedared:service#|qmt__)[a-zA-Z0-9]*?(?=: |Invalid|$)");
  const std::string phrase =
      std::regex_replace(std::string(text::orEmpty(soap_fault_string(service.soap))), prefix, "");
  if (std::smatch status; std::regex_search(phrase, status, std::regex("^(?:HTTP )?Error:? ([0-9]{3})")))
    return status[1];
  return text::cat(code == SOAP_CLI_FAULT ? "Client" : "Server", phrase, " | ", session.faultDetail());
}

std::string ServiceTest::exchange(std::string_view bytes) const {
  const FileDescriptor connection = connectTo(installation.servicePort);
  connection.write(bytes);
  // Reading ends when the daemon closes the connection, so the bytes sent should lead it to do so.
  return connection.readToEnd();
}
