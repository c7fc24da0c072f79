// RepoSession and two foreign clients against the generated server side, over a real socket.
#include "service/client/repo_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <fstream>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "service/schema/fault_detail.h"
#include "support/programs.h"

using testing::HasSubstr;

namespace {

// The service begins some details with a blank.
constexpr char kDetail[] = " No <file> '/a&b\xff\xc3\xa9' or \"&lt;\".";
constexpr int kForbidden = 403;

/// The recipe ids with which a test chooses how newJob ends.
enum Outcome { kSucceeds, kSenderFault, kReceiverFault, kRefused };

std::string lastAction;
std::string lastName;

}  // namespace

int qmt__newJob(soap* context, const char*, int outcome, int machine, int, qmt__newJobResponse& response) {
  lastAction = text::orEmpty(context->action);
  switch (outcome) {
    case kSenderFault: return soap_sender_fault(context, "Bad.", escapeFaultDetail(context, kDetail));
    case kReceiverFault: return soap_receiver_fault(context, "Broken.", nullptr);
    case kRefused: return kForbidden;
  }
  response.id = machine;
  return SOAP_OK;
}

int qmt__createUCITable(soap* context, const char*, const char* name, const char*, int, int, t__UciTable& table) {
  lastAction = text::orEmpty(context->action);
  lastName = text::orEmpty(name);
  table.name = soap_strdup(context, name);
  return SOAP_OK;
}

/// Answers with the numbers below `count`.
int qmt__getLastSequenceNumberForJob(soap* context, const char*, int count, ArrayOfLong& numbers) {
  numbers.__size = count;
  numbers.__ptr = static_cast<int*>(soap_malloc(context, count * sizeof(int)));
  for (int i = 0; i < count; ++i) numbers.__ptr[i] = i;
  return SOAP_OK;
}

namespace {

class RepoSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(soap_valid_socket(soap_bind(&server_, "127.0.0.1", 0, 5)));
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(server_.master, reinterpret_cast<sockaddr*>(&address), &size);
    endpoint_ = text::cat("127.0.0.1:", ntohs(address.sin_port));
    std::ofstream(configuration_.path()) << "qmrepod.endpoint " << endpoint_ << '\n';
  }

  /// Serves the next request, which must be of the operation that `serve` is for.
  std::jthread answer(int (*serve)(soap*)) {
    return std::jthread([this, serve] {
      server_.accept_timeout = 60;
      if (!soap_valid_socket(soap_accept(&server_))) return;
      if (!soap_begin_serve(&server_) && serve(&server_)) soap_send_fault(&server_);
      soap_destroy(&server_);
      soap_end(&server_);
    });
  }

  int newJob(RepoSession& session, Outcome outcome) {
    const auto server = answer(soap_serve_qmt__newJob);
    qmt__newJobResponse response;
    return session.proxy().newJob(session.identity(), outcome, 7, 0, response);
  }

  /// The service's reply to the operation with this element in its request.
  std::string post(int (*serve)(soap*), std::string_view operation, std::string_view element) {
    const auto server = answer(serve);
    const auto request =
        text::cat("<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body><q:", operation,
                  " xmlns:q='urn:dizedared:service'>", element, "</q:", operation, "></e:Body></e:Envelope>");
    return capture({{"curl", "-s", "--noproxy", "*", "-H", "Content-Type: text/xml", "-d", request, endpoint_}}).output;
  }

  std::string postNewJob(std::string_view machine) {
    return post(soap_serve_qmt__newJob, "newJob", text::cat("<MachineID>", machine, "</MachineID>"));
  }

  soap server_;
  std::string endpoint_;
  TemporaryFile configuration_;
  ScopedVariable chosenConfiguration_{"QMCONFEARLY", configuration_.path()};
};

std::string report(const RepoSession& session, int code) {
  testing::internal::CaptureStderr();
  session.reportSoapFault(code, "Unable to build");
  return testing::internal::GetCapturedStderr();
}

TEST_F(RepoSessionTest, FallsBackToTheDefaultEndpointAndNamesTheEffectiveUser) {
  std::ofstream(configuration_.path()) << "other.key 1\n";
  const ScopedVariable impostor("LOGNAME", "impostor");
  RepoSession session;
  EXPECT_STREQ(session.proxy().endpoint, "http://127.0.0.1:21307");
  EXPECT_EQ(session.identity(), text::cat(getpwuid(geteuid())->pw_name, "/users"));
}

TEST_F(RepoSessionTest, SendsEachOperationsOwnActionAndAnyByteOfAName) {
  RepoSession session;
  ASSERT_EQ(newJob(session, kSucceeds), SOAP_OK);
  EXPECT_EQ(lastAction, "urn:dizedared:service#newJob");

  const char* name = "caf\xc3\xa9 \xff\xc3 \xef\x9f\xbf <&>";
  t__UciTable table;
  {
    const auto server = answer(soap_serve_qmt__createUCITable);
    ASSERT_EQ(session.proxy().createUCITable(session.identity(), name, "", 0, 0, table), SOAP_OK);
  }
  EXPECT_EQ(lastAction, "");
  EXPECT_STREQ(table.name, name);
}

TEST_F(RepoSessionTest, TellsFaultsRefusalsAndAClosedPortApart) {
  RepoSession session;
  ASSERT_EQ(newJob(session, kSenderFault), SOAP_CLI_FAULT);
  EXPECT_THAT(report(session, SOAP_CLI_FAULT),
              testing::AllOf(testing::StartsWith("Unable to build due to SOAP fault:\n\n"),
                             testing::EndsWith(text::cat("\"Bad.\"\nDetail: ", kDetail, "\n\n"))));
  EXPECT_EQ(session.faultDetail(), kDetail);
  EXPECT_EQ(session.lastFault(), text::cat("Bad. | ", kDetail));

  EXPECT_EQ(newJob(session, kReceiverFault), SOAP_SVR_FAULT);
  EXPECT_EQ(session.faultDetail(), "");
  EXPECT_EQ(session.lastFault(), "Broken.");

  EXPECT_EQ(newJob(session, kRefused), kForbidden);
  EXPECT_THAT(report(session, kForbidden), testing::AllOf(HasSubstr("403"), testing::Not(HasSubstr("running?"))));
  EXPECT_EQ(session.lastFault(), "HTTP Error | HTTP 403 Forbidden");

  session.releaseResponses();
  shutdown(server_.master, SHUT_RDWR);
  qmt__newJobResponse response;
  EXPECT_EQ(session.proxy().newJob(session.identity(), 0, 0, 0, response), SOAP_TCP_ERROR);
  EXPECT_THAT(report(session, SOAP_TCP_ERROR), testing::EndsWith("\n\nIs qmrepod still running?\n"));
  EXPECT_EQ(session.lastFault(), "Connection refused | connect failed in tcp_connect()");
}

TEST_F(RepoSessionTest, ReceivesAListLongerThanTheRuntimesDefaultLimit) {
  constexpr int kCount = 150'000;
  RepoSession session;
  const auto server = answer(soap_serve_qmt__getLastSequenceNumberForJob);
  ArrayOfLong numbers;
  ASSERT_EQ(session.proxy().getLastSequenceNumberForJob(session.identity(), kCount, numbers), SOAP_OK);
  ASSERT_EQ(numbers.__size, kCount);
  EXPECT_EQ(numbers.__ptr[kCount - 1], kCount - 1);
}

TEST_F(RepoSessionTest, ALongHasThirtyTwoBitsAndAResponseItsOwnName) {
  EXPECT_THAT(postNewJob("2147483647"), HasSubstr("<qmt:newJobResponse><status>0</status><id>2147483647</id>"));
  EXPECT_THAT(postNewJob("4294967297"), HasSubstr("<faultcode>SOAP-ENV:Client</faultcode>"));
}

TEST_F(RepoSessionTest, AnEncodedArrayGivesItsArrayTypeButNoXsiType) {
  EXPECT_THAT(post(soap_serve_qmt__getLastSequenceNumberForJob, "getLastSequenceNumberForJob", "<jobID>2</jobID>"),
              HasSubstr(R"(<seqs SOAP-ENC:arrayType="t:long[2]"><item>0</item><item>1<)"));
}

TEST_F(RepoSessionTest, AnotherToolkitCallsTheServiceFromItsWsdlInCharacters) {
  constexpr char kClient[] = R"(
import sys, zeep
client = zeep.Client(sys.argv[1])
client.transport.session.trust_env = False
service = client.create_service('{urn:dizedared:service}Vux', 'http://' + sys.argv[2])
print(ascii(service.createUCITable(hmac='u/users', name=sys.argv[3], folder=1, isPublic=0).name))
)";
  struct Case {
    std::string sent, stored, shown;
  };
  const Case cases[] = {
      {"café-ü", "caf\xc3\xa9-\xc3\xbc", "'caf\\xe9-\\xfc'\n"},
      {"caf\uf7e9", "caf\xe9", "'caf\\uf7e9'\n"},  // a byte that is no character of its own
  };
  for (const auto& [sent, stored, shown] : cases) {
    const auto server = answer(soap_serve_qmt__createUCITable);
    const auto run = capture({{"/usr/bin/python3", "-c", kClient, stagedPath("share/Vux.wsdl"), endpoint_, sent}});
    EXPECT_EQ(run.output, shown) << run.errors;
    EXPECT_EQ(lastName, stored);
  }
}

}  // namespace
