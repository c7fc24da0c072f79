/*
 * Runs the daemon itself through bad clients, failed starts, detached operation and logging.
 * Requests go either through the generated client or as raw text over a socket, where a test needs
 * input that the client would not send. Many checks read the daemon's log, so a test first waits
 * for an answer or for a line in the log before it compares. Detached daemons are found and ended
 * by the process ID in that log. The last test calls the masking function directly, without a
 * daemon.
 */
#include <gmock/gmock.h>
#include <sys/socket.h>

#include <csignal>
#include <thread>

#include "common/paths.h"
#include "common/text.h"
#include "libqmrepo/sqlite/transaction.h"
#include "service/server/message_log.h"
#include "support/service.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using testing::AllOf;
using testing::Each;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class Server : public ServiceTest {
 protected:
  /// Requests are served in turn, so once this is answered all earlier ones are logged.
  bool serves() {
    qmt__getInstallationInfoResponse response;
    return service.getInstallationInfo(response) == SOAP_OK;
  }

  /// What the one who starts the daemon is told, whether it stays attached or not.
  std::vector<std::string> failedStarts() const {
    std::vector<std::string> told;
    for (const bool attached : {true, false}) {
      const Captured result = installation.run(attached ? Words{"qmrepod", "-d"} : Words{"qmrepod"});
      // The detached form must report 1 as well, so the command may not return success before the
      // daemon's start has been decided.
      EXPECT_EQ(result.status, 1) << (attached ? "attached" : "detached");
      told.push_back(result.errors);
    }
    return told;
  }
};

TEST_F(Server, OutlastsClientsThatMisbehave) {
  EXPECT_THAT(exchange(soapRequest("<qmt:setUserInfo><userID>one</userID></qmt:setUserInfo>")),
              HasSubstr("SOAP-ENV:Client"));
  EXPECT_THAT(exchange(soapRequest("<qmt:noSuchOperation/>")), HasSubstr("not implemented"));
  // The descriptor is a temporary that ends with the statement, so the client is gone without
  // having read its answer.
  connectTo(installation.servicePort)
      .write(soapRequest("<qmt:getAllPrivileges><hmac>qmadmin</hmac></qmt:getAllPrivileges>"));
  // Promises 99 bytes, sends 5 and hangs up.
  connectTo(installation.servicePort).write("POST / HTTP/1.1\r\nContent-Length: 99\r\n\r\n<half");
  EXPECT_THAT(exchange(soapRequest("<qmt:getAllUsers><hmac></qmt:unbalanced>")), HasSubstr("End of file"));
  // Kept in a variable so that the connection stays open, without a byte sent, while serves() asks
  // for an answer.
  const FileDescriptor silent = connectTo(installation.servicePort);
  EXPECT_TRUE(serves());
}

TEST_F(Server, AnswersABodyThatIsNoSoapEnvelopeWithAClientFault) {
  // The length is right in each case, so the content alone is at fault. "<Envelope/>" has the
  // right name but not the SOAP namespace.
  for (const std::string body : {"<foo/>", "not XML at all", "<Envelope/>"}) {
    EXPECT_THAT(exchange(text::cat("POST / HTTP/1.1\r\nContent-Length: ", body.size(), "\r\n\r\n", body)),
                AllOf(StartsWith("HTTP/1.1 500 "), HasSubstr("<faultcode>SOAP-ENV:Client</faultcode>")))
        << body;
  }
  EXPECT_TRUE(serves());
}

TEST_F(Server, AClientThatHasFinishedSendingStillGetsItsFault) {
  // The daemon is kept busy until the client has shut down its side.
  std::optional<FileDescriptor> obstacle = connectTo(installation.servicePort);
  const FileDescriptor client = connectTo(installation.servicePort);
  client.write(soapRequest("<qmt:newUser/>"));
  // Closes the sending direction only; the client can still read.
  ASSERT_EQ(::shutdown(client.get(), SHUT_WR), 0);
  // Lets the daemon go on to the waiting client. Released any earlier, it might answer before the
  // shutdown, and the case would not be tested.
  obstacle.reset();
  EXPECT_THAT(client.readToEnd(), HasSubstr("Bad request parameter."));
}

TEST_F(Server, LogsAnAccessLineForEachRequest) {
  const std::string request = soapRequest("<qmt:getInstallationInfo/>");
  exchange(request);
  t__status status = -1;
  service.setUserInfo(kAdmin, 0, 0, status);
  ASSERT_TRUE(serves());
  // The logged length is that of the body, so the headers in front of the envelope are taken off.
  const std::size_t length = request.size() - request.find("<e:Envelope");
  EXPECT_THAT(daemonLog(), HasSubstr(text::cat("] 127.0.0.1   \"GET NULL\"  200 ", length, ' ')));
  // The call above fails, and its line carries the SOAP error code in the place where a success
  // has 200. It also names the action, where the raw request has NULL.
  EXPECT_THAT(daemonLog(), HasSubstr(text::cat("\"GET urn:dizedared:service#setUserInfo\"  ", SOAP_FAULT, ' ')));
}

TEST_F(Server, AFailedStartSaysWhy) {
  // The fixture's own daemon still holds the port.
  EXPECT_THAT(
      failedStarts(),
      Each(HasSubstr(text::cat("Cannot bind to 127.0.0.1:", installation.servicePort, ", qmrepod exiting.\n"))));
  const fs::path missing = installation.root() / "missing.db";
  const std::pair<std::string, std::string> repositories[] = {
      {missing, "Unable to sqlite3_open database " + missing.native()},
      {"/etc/passwd", "/etc/passwd is not a repository: file is not a database"}};
  // The port is still taken here, yet the repository is what is reported, so it is opened before
  // the port is bound.
  for (const auto& [database, reason] : repositories) {
    installation.configure("repo.dbname", database);
    EXPECT_THAT(failedStarts(),
                Each(HasSubstr(text::cat("qmrepod repoFactory (repo open) fails. open of database  fails: ", reason,
                                         " qmrepod exiting.\n"))));
  }
  // A mistyped name must not leave a new, empty database behind.
  EXPECT_FALSE(fs::exists(missing));
  // Has no port, so sscanf fills one field of two. The repository is still set to /etc/passwd,
  // which shows that the endpoint is read before the repository is opened.
  installation.configure("qmrepod.endpoint", "localhost");
  EXPECT_THAT(failedStarts(), Each(HasSubstr("qmrepod: sscanf failed endpoint, returns: 1 qmrepod exiting..\n")));
  // Without its key, the repository is the installation's own, and the endpoint is missed next.
  writeFile(paths::configuration(), "");
  EXPECT_THAT(failedStarts(),
              Each(HasSubstr("qmrepod: qmconf failed. Can't find 'qmrepod.endpoint'. qmrepod exiting..\n")));

  fs::remove(paths::installed("logs/QMrepod.log"));
  // A directory in the log's place makes opening it fail even for root, whom file permissions
  // would not stop.
  fs::create_directory(paths::installed("logs/QMrepod.log"));
  const Captured detached = installation.run({"qmrepod"});
  EXPECT_EQ(detached.status, 1);
  EXPECT_THAT(detached.errors, HasSubstr("QMrepod.log could not be opened! (Is a directory)  Exiting qmrepod\n"));
}

TEST_F(Server, ATestsDaemonMovesToAnotherPortIfAnotherHasTakenItsOwn) {
  installation.stop("qmrepod");
  // Saved first, because start() changes servicePort when it has to move.
  const int taken = installation.servicePort;
  const HeldPort other = installation.takePort("qmrepod");
  installation.start("qmrepod");
  EXPECT_NE(installation.servicePort, taken);
  const std::string log = installation.logOf("qmrepod");
  // If the bind failure were not logged, find() would return npos, the largest value, and the
  // comparison would fail. rfind() takes the last ready line, since the daemon may have logged one
  // before.
  EXPECT_LT(log.find(text::cat("Cannot bind to 127.0.0.1:", taken)), log.rfind("qmrepod ready to begin operations."));
  EXPECT_TRUE(isBound("tcp", installation.servicePort));
}

TEST_F(Server, DetachesAndTakesOverAPortThatWasJustInUse) {
  // A connection just served can leave the port in TIME_WAIT, which the next daemon must be able
  // to bind over.
  ASSERT_TRUE(serves());
  installation.stop("qmrepod");
  ASSERT_EQ(installation.run({"qmrepod"}).status, 0);
  const fs::path log = paths::installed("logs/QMrepod.log");
  // Its exit status does not show that the daemon is serving yet, so the log is awaited.
  ASSERT_TRUE(eventually([&] { return readFile(log).ends_with("qmrepod ready to begin operations.\n"); }));
  EXPECT_TRUE(serves());
  EXPECT_THAT(readFile(log), HasSubstr("] qmrepod starting as daemon.\n"));
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::others_all, fs::perms::none);
  // Each line begins with the daemon's process id.
  ::kill(std::stoi(readFile(log)), SIGTERM);
}

// A wrapper, a renamed copy or a link starts the same service, whose clients wait behind its writes.
TEST_F(Server, WaitsForAnotherProgramsWriteAsTheServiceDoesWhateverNameItWasStartedUnder) {
  installation.stop("qmrepod");
  const fs::path renamed = installation.root() / "repod-main";
  fs::create_symlink(programPath("qmrepod"), renamed);
  Command start = installation.command({"qmrepod"});
  // Changes just the program's path; the rest of the command stays as for qmrepod.
  start.arguments.at(0) = renamed;
  ASSERT_EQ(capture(start).status, 0);
  const fs::path log = paths::installed("logs/QMrepod.log");
  // The name before "ready" is left out, since it may follow the link's.
  ASSERT_TRUE(eventually([&] { return readFile(log).ends_with(" ready to begin operations.\n"); }));

  // With no users left, even this listing has to write: the service puts "qmadmin" back, as the
  // last query shows. That makes a reading call wait for the transaction held below.
  sql("DELETE FROM users");
  {
    Transaction held(repo);
    const std::size_t logged = readFile(log).size();
    const std::jthread committing([&] {
      EXPECT_TRUE(eventually([&] { return readFile(log).find("waiting up to 30 s", logged) != std::string::npos; }));
      held.commit();
    });
    qmt__getUserInfoResponse users;
    EXPECT_EQ(answer(service.getAllUsers(kAdmin, users)), kOk);
  }
  EXPECT_EQ(sql("SELECT name FROM users"), "qmadmin");
  ::kill(std::stoi(readFile(log)), SIGTERM);
}

TEST_F(Server, TheMessageLogIsPrivateAndHoldsNoPassword) {
  const fs::path log = paths::installed("logs/QMrepod.msg");
  // The quieter level comes first, so no response from the louder run can be in the log when their
  // absence is checked.
  for (const auto& [verbosity, withResponses] : {std::pair("-vvvvv", false), {"-vvvvvv", true}}) {
    installation.start("qmrepod", {verbosity});
    // This operation takes no password, so masking cannot depend on what the operation declares.
    exchange(soapRequest("<qmt:getInstallationInfo><password>hunter2</password></qmt:getInstallationInfo>"));
    ASSERT_TRUE(serves());
    const std::string traffic = readFile(log);
    EXPECT_THAT(traffic, HasSubstr("<password>********</password>"));
    EXPECT_THAT(traffic, Not(HasSubstr("hunter2")));
    EXPECT_EQ(traffic.find("<serverName>") != std::string::npos, withResponses);
  }
  // Compared for equality: exactly 0600, with no further bits.
  EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(MessageLog, MasksASecretHoweverItIsWritten) {
  // Attributes of the element stay, and a "</b>" inside CDATA does not end the secret. An empty
  // element has nothing to mask, and "passwords" merely begins like a secret name. Text that is
  // cut short is masked to its end. In the last case the name is split between chunks of 5 and
  // hexadecimal 11, that is 17, bytes, so the chunks must be joined before the search, and their
  // framing is gone from the result.
  const std::pair<std::string, std::string> cases[] = {
      {R"(<t:targetContents a="b">x</t:targetContents><n>y</n>)",
       R"(<t:targetContents a="b">********</t:targetContents><n>y</n>)"},
      {"<password/><n>y</n><passwords>z</passwords>", "<password/><n>y</n><passwords>z</passwords>"},
      {"<vCenterPassword><![CDATA[a</b>]]></vCenterPassword>", "<vCenterPassword>********</vCenterPassword>"},
      {"<esxiHostPassword>cut sho", "<esxiHostPassword>********"},
      {"Transfer-Encoding: chunked\r\n\r\n5\r\n<pass\r\n11\r\nword>x</password>\r\n0\r\n\r\n",
       "Transfer-Encoding: chunked\r\n\r\n<password>********</password>"},
  };
  for (const auto& [message, masked] : cases) EXPECT_EQ(maskSecrets(message), masked);
}

}  // namespace
