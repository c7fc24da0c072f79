#include "service/server/soap_daemon.h"

#include <stdsoap2.h>
#include <syslog.h>

#include <array>
#include <ctime>
#include <memory>
#include <optional>

#include "common/conf_reader.h"
#include "common/paths.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/sqlite/repo.h"
#include "service/server/answer.h"
#include "service/server/message_log.h"

namespace {

constexpr int kBacklog = 5;
// Everybody else waits while one client is served, so a client that stalls is soon dropped.
constexpr int kReceiveTimeoutSeconds = 5;
constexpr int kSendTimeoutSeconds = 30;
// So is one that trickles. The request and the answer get this long each; the handler's own time does not count.
constexpr int kTransferTimeoutSeconds = 60;
constexpr int kVerbosityForRequests = 5;
constexpr int kVerbosityForResponses = 6;
constexpr int kHttpOk = 200;

int configuredPort = 0;

void prepareForClient(soap& context) {
  context.socket_flags = MSG_NOSIGNAL;
  context.recv_timeout = kReceiveTimeoutSeconds;
  context.send_timeout = kSendTimeoutSeconds;
  context.transfer_timeout = kTransferTimeoutSeconds;

  // Left to itself, the runtime sends no fault to a client that has shut down its sending side; nor, while time-outs
  // are set, to one whose request ends too soon. Both are still waiting for an answer.
  context.fpoll = nullptr;
  context.fseterror = [](soap* failed, const char** /*code*/, const char** text) {
    if (failed->error == SOAP_EOF) failed->recv_timeout = failed->send_timeout = failed->transfer_timeout = 0;
    if (const auto refusal = httpErrorString(failed->error)) *text = soap_strdup(failed, refusal->c_str());
  };
}

/// What the runtime would have made of the message in place of the envelope that was not there.
int notAnEnvelope(const soap& context) { return *context.tag ? SOAP_TAG_MISMATCH : SOAP_NO_TAG; }

class SoapDaemon {
 public:
  SoapDaemon(std::string program, const SoapService& service, std::FILE* log)
      : program_(std::move(program)), service_(service), log_(log) {}

  void start() {
    openMessageLog();
    const std::string database = repository();
    const std::string host = parseEndpoint(setting(text::cat(service_.daemon.name, ".endpoint"), ".."));
    openRepository(database);
    listen(host);
    QMLoggerLogmsg(text::cat(service_.daemon.name, " ready to begin operations."));
  }

  /// Returns only if accepting fails without a system error, which is how the runtime reports a time-out.
  void serve() {
    for (;;) {
      prepareForClient(context_);
      if (soap_valid_socket(soap_accept(&context_))) {
        serveConnection();
      } else if (context_.errnum != 0) {
        printFault();
      } else {
        return ::syslog(LOG_ERR, "Server timed out\n");
      }
    }
  }

 private:
  [[noreturn]] void fail(const std::string& reason, const char* stop = ".") const {
    abortStartUp(text::cat(reason, ' ', service_.daemon.shortName, " exiting", stop));
  }

  void openMessageLog() {
    const int verbosity = daemonOptions().verbosity;
    if (verbosity < kVerbosityForRequests) return;
    const std::string path = paths::installed(text::cat("logs/", service_.daemon.identity, ".msg"));
    try {
      messageLog_.emplace(path, context_, verbosity >= kVerbosityForResponses);
    } catch (const std::system_error&) {
      QMLoggerLogmsg("Could not open message log file " + path);
    }
  }

  std::string setting(const std::string& key, const char* stop) const {
    ConfReader reader;
    std::string value;
    if (reader.getValue(key, value) != ConfReader::kFound) {
      fail(text::cat(program_, ": qmconf failed. ", reader.errorText()), stop);
    }
    return value;
  }

  /// The repository that etc/conf names, or else the installation's own, where the builds find it.
  std::string repository() const {
    ConfReader reader;
    std::string value;
    const int found = reader.getValue("repo.dbname", value);
    if (found == ConfReader::kNotFound) return paths::repository();
    if (found != ConfReader::kFound) fail(text::cat(program_, ": qmconf failed. ", reader.errorText()));
    return value;
  }

  /// Returns the host, and notes the port.
  std::string parseEndpoint(const std::string& endpoint) const {
    std::array<char, 256> host{};
    const int fields = std::sscanf(endpoint.c_str(), "%255[^:]:%d", host.data(), &configuredPort);
    if (fields != 2) fail(text::cat(program_, ": sscanf failed endpoint, returns: ", fields), "..");
    return host.data();
  }

  void openRepository(const std::string& database) {
    std::string errmsg;
    repo_ = Repo::open(program_, database, errmsg, Patience::Service);
    if (!repo_) fail(text::cat(program_, " repoFactory (repo open) fails. ", errmsg));
    context_.user = Repo::CvtRepoToHandle(repo_.get(), errmsg);
    if (!context_.user) fail(text::cat(program_, " Repo::CvtRepoToHandle fails. ", errmsg));
  }

  void listen(const std::string& host) {
    context_.bind_flags = SO_REUSEADDR;
    const std::string address = text::cat(host, ':', configuredPort);
    const bool isPort = configuredPort > 0 && configuredPort <= UINT16_MAX;
    if (!isPort || !soap_valid_socket(soap_bind(&context_, host.c_str(), configuredPort, kBacklog))) {
      fail(text::cat("Cannot bind to ", address, service_.afterAddress));
    }
    if (daemonOptions().verbosity > 0) QMLoggerLogmsg("Listening on " + address);
  }

  void serveConnection() {
    const std::time_t start = std::time(nullptr);
    if (serveRequest(context_, service_.dispatch) != SOAP_OK) printFault();
    if (messageLog_) messageLog_->flush();
    if (daemonOptions().verbosity > 0) logAccess(std::time(nullptr) - start);
    soap_destroy(&context_);
    soap_end(&context_);
    if (std::string errmsg; repo_->doCommit(errmsg) < 0) QMLoggerLogmsg(errmsg);
  }

  void printFault() {
    soap_print_fault(&context_, log_);
    std::fflush(log_);
  }

  void logAccess(std::time_t seconds) const {
    const auto octet = [this](int shift) { return (context_.ip >> shift) & 0xFFU; };
    QMLoggerLogmsg(text::cat(octet(24), '.', octet(16), '.', octet(8), '.', octet(0), "   \"GET ",
                             context_.action ? context_.action : "NULL", "\"  ",
                             context_.error == SOAP_OK ? kHttpOk : context_.error, ' ', context_.length, ' ', seconds));
  }

  std::string program_;
  const SoapService& service_;
  std::FILE* log_;
  soap context_;
  std::optional<MessageLog> messageLog_;
  std::unique_ptr<Repo> repo_;
};

}  // namespace

int serveRequest(soap& context, int (*dispatch)(soap*)) {
  soap_begin(&context);
  if (soap_begin_recv(&context) != SOAP_OK) {
    if (context.error < SOAP_STOP) return soap_send_fault(&context);
    soap_closesock(&context);
    return SOAP_OK;
  }
  if (soap_envelope_begin_in(&context) != SOAP_OK && context.error >= SOAP_STOP) {
    context.error = notAnEnvelope(context);
  }
  if (context.error == SOAP_OK) {
    if (soap_recv_header(&context) == SOAP_OK && soap_body_begin_in(&context) == SOAP_OK) dispatch(&context);
  }
  if (context.error != SOAP_OK && context.error < SOAP_STOP) return soap_send_fault(&context);
  return SOAP_OK;
}

int runSoapDaemon(int argc, char** argv, const SoapService& service) {
  std::FILE* log = startDaemon(service.daemon, DaemonOptions::parse(argc, argv));
  SoapDaemon daemon(argv[0], service, log);
  daemon.start();
  daemonReady();
  daemon.serve();
  return 0;
}

int listeningPort() { return configuredPort; }
