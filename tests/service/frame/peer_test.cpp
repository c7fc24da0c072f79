#include <gmock/gmock.h>
#include <unistd.h>

#include "support/root.h"
#include "support/service.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

/// Connections that belong to another user. Only root can make them.
class Peer : public ServiceTest {
 protected:
  void SetUp() override { requireRoot("Acting as another user"); }

  FileDescriptor sendAs(uid_t uid, std::string_view body) const {
    EXPECT_EQ(::seteuid(uid), 0);
    FileDescriptor connection = connectTo(installation.servicePort);
    EXPECT_EQ(::seteuid(0), 0);
    connection.write(soapRequest(body));
    return connection;
  }

  const uid_t mallory = installation.addAccount("mallory");
  const std::string enrolMallory = "<qmt:newUser><hmac>qmadmin/users</hmac><name>mallory</name></qmt:newUser>";
};

TEST_F(Peer, AUserCanSpeakOnlyForHimself) {
  EXPECT_THAT(sendAs(mallory, enrolMallory).readToEnd(),
              HasSubstr("Request is not authenticated as coming from user 'qmadmin'."));
  EXPECT_THAT(sendAs(0, enrolMallory).readToEnd(), StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(sendAs(mallory, "<qmt:getFolderTypes><hmac>mallory/users</hmac></qmt:getFolderTypes>").readToEnd(),
              StartsWith("HTTP/1.1 200"));
}

TEST_F(Peer, HangingUpAtOnceDoesNotPassForRoot) {
  // The daemon is kept busy until the request's socket is an orphan.
  std::optional<FileDescriptor> obstacle = connectTo(installation.servicePort);
  sendAs(mallory, enrolMallory);
  obstacle.reset();

  ASSERT_TRUE(eventually([&] { return daemonLog().find("not authenticated") != std::string::npos; })) << daemonLog();
  EXPECT_EQ(sql("SELECT count(*) FROM users WHERE name = 'mallory'"), "0");
}

}  // namespace
