#include <gmock/gmock.h>

#include "common/text.h"
#include "support/family_builder.h"
#include "support/service.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

using Frame = ServiceTest;

constexpr int kSetVariable = 1;
constexpr int kSiteRank = 1;

TEST_F(Frame, AFaultBeginsWithTheActionOrElseTheHandlersName) {
  const auto faultFor = [&](std::string_view headers) {
    return exchange(soapRequest("<qmt:addUserToRole/>", headers));
  };
  EXPECT_THAT(faultFor(""), HasSubstr("<faultstring>qmt__addUserToRole: Bad request parameter.<"));
  EXPECT_THAT(faultFor("SOAPAction: \"mine\"\r\n"), HasSubstr("<faultstring>mine: Bad request parameter.<"));
  EXPECT_THAT(faultFor("SOAPAction: \"\"\r\n"), HasSubstr("<faultstring>: Bad request parameter.<"));
}

TEST_F(Frame, ARefusalIsItsHttpStatusWithTheStatusForFaultString) {
  const char* const eve = addUser("eve");
  const std::string reply =
      exchange(soapRequest(text::cat("<qmt:getAllUsers><hmac>", eve, "</hmac></qmt:getAllUsers>")));
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_THAT(reply, HasSubstr("<faultcode>SOAP-ENV:Client</faultcode><faultstring>HTTP Error: 403 Forbidden<"));
}

TEST_F(Frame, OnlyALoginThatIsAlsoAUserIsIdentified) {
  installation.addAccount("stranger");
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, "Null or empty user (hmac) string"},
      {"", "Null or empty user (hmac) string"},
      {"/users", "User '' not found on system."},
      {"QMADMIN/users", "User 'QMADMIN' not found on system."},
      {"stranger/users", "User 'stranger' is not a valid Dizedared user."},
  };
  for (const auto& [identity, detail] : cases) {
    ArrayOfFolderType folders;
    EXPECT_EQ(answer(service.getFolderTypes(identity, folders)),
              "Client: Failed to identify requesting user. | " + detail);
  }
}

TEST_F(Frame, ARepositoryFailureIsExplainedOnlyInTheLog) {
  sql("DROP TABLE roles");
  qmt__getRoleInfoResponse roles;
  EXPECT_EQ(answer(service.getAllRoles(kAdmin, roles)),
            "Server: Failed to get role data. | Database error (contact your system adminstrator).");
  EXPECT_THAT(daemonLog(), testing::ContainsRegex("#getAllRoles: Failed to get role data. \\(reason: .*no such table"));
}

TEST_F(Frame, AnIndependentClientNeedsOnlyTheWsdl) {
  FamilyBuilder family(repo);
  family.file(family.package("bash"), "/bin/bash");
  qmt__newVRackResponse rack{};
  qmt__newSettingKeyResponse key{};
  qmt__newSettingResponse setting{};
  ASSERT_EQ(answer(service.newVRack(kAdmin, "lab", rack)), kOk);
  ASSERT_EQ(answer(service.newSettingKey(kAdmin, "site.dns", kSetVariable, key)), kOk);
  ASSERT_EQ(answer(service.newSettingFromKey(kAdmin, key.id, "dns", "10.0.0.1", kSiteRank, -1, -1, -1, -1, -1, 0, 0, 6,
                                             0, 0, setting)),
            kOk);

  const auto result =
      capture({.arguments = {"/usr/bin/python3", "-c", R"(
import socket, sys, zeep
# A server room reaches no further than this host, and a client that tried to would fail here.
resolve = socket.getaddrinfo
def loopbackOnly(host, *rest, **named):
    if host not in ("127.0.0.1", "localhost"): raise OSError("no route to " + host)
    return resolve(host, *rest, **named)
socket.getaddrinfo = loopbackOnly
client = zeep.Client(sys.argv[1])
client.transport.session.trust_env = False
service = client.create_service(next(iter(client.wsdl.bindings)), sys.argv[2])
me = "qmadmin/users"
roles = service.getAllRoles(me)
print(roles.status, roles.rinfo.item[0].name, service.getInstallationInfo().info.product.version)
try: service.newUser(me, "a<b&c")
except zeep.exceptions.Fault as fault: print(fault.detail.text)
# The lists that are encoded arrays.
family = service.getAvailableFamilies().info.item[0]
print(family.family.name, family.recipeTypes.item[0].displayName)
print(service.getAvailableVRacks(me))
print(service.findFilesByName(me, "%bash", -1)[0].pathname)
print([file.pathname for file in service.getFilesForDirectory(me, 1, "/bin", 0)])
print([kind.displayName for kind in service.getRecipeTypes(me)])
print(service.getSettingRanks(me)[3].name, service.getFolderTypes(me)[1].name)
setting = service.getSetting2ForKeyID(me, int(sys.argv[3]))[0]
print(setting.targetcontents, setting.rankname, setting.perm.user)
)",
                             stagedPath("share/Vux.wsdl"), text::cat("http://127.0.0.1:", installation.servicePort),
                             std::to_string(setting.id)}});
  EXPECT_EQ(result.output,
            "0 Administrator 5.7\nUser 'a<b&c' not found on system.\n"
            "Testix Reduced\n[1, 2]\n/bin/bash\n['/bin/bash']\n"
            "['Reduced', 'Lightweight', 'Standard', 'Live Import', 'Distributed Operations Server']\n"
            "Machine Deleted\n10.0.0.1 Site 6\n")
      << result.errors;
}

}  // namespace
