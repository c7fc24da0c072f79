#include "fuzz/soap_service.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

#include "common/paths.h"
#include "libqmrepo/sqlite/transaction.h"
#include "service/server/answer.h"
#include "service/server/soap_daemon.h"
#include "support/programs.h"

namespace {

sockaddr_in loopback(in_port_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = port;
  return address;
}

/// Both ends of a new loopback connection: the client's, then the server's.
std::pair<FileDescriptor, FileDescriptor> connection() {
  const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  auto* name = reinterpret_cast<sockaddr*>(&address);
  if (::bind(listener.get(), name, size) != 0 || ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), name, &size) != 0) {
    throwSystemError("cannot listen");
  }
  FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(client.get(), name, size) != 0) throwSystemError("cannot connect");
  FileDescriptor server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!server) throwSystemError("cannot accept");
  return {std::move(client), std::move(server)};
}

}  // namespace

InProcessService::InProcessService(int (*dispatch)(soap*), const std::function<void(Repo*)>& fill)
    : dispatch_(dispatch) {
  // Nothing that a handler starts, queues or writes leaves this folder. There is no DHCP server at port 0.
  ::setenv("QMROOT", root_.path().c_str(), 1);
  std::filesystem::create_directories(paths::configuration().parent_path());
  writeFile(paths::configuration(), "qmdhcp.omapi-port 0\n");
  const std::filesystem::path database = root_ / "Repository.db";
  std::filesystem::copy_file(newRepository(), database);

  std::string errmsg;
  repo_ = Repo::open("fuzz", database, errmsg, Patience::Service);
  if (!repo_) throw std::runtime_error(errmsg);
  fill(repo_.get());

  soap_init(&context_);
  context_.user = Repo::CvtRepoToHandle(repo_.get(), errmsg);
  context_.frecv = [](soap* context, char* buffer, std::size_t size) {
    auto& self = *static_cast<InProcessService*>(context->data[0]);
    const std::size_t length = self.unread_.copy(buffer, size);
    self.unread_.remove_prefix(length);
    return length;
  };
  context_.fsend = [](soap* /*context*/, const char* /*bytes*/, std::size_t /*size*/) { return SOAP_OK; };
  context_.fpoll = nullptr;
  // The connection outlives every request.
  context_.fclosesocket = [](soap* /*context*/, SOAP_SOCKET /*socket*/) { return SOAP_OK; };
  context_.fshutdownsocket = [](soap* /*context*/, SOAP_SOCKET /*socket*/, int /*how*/) { return SOAP_OK; };
  context_.data[0] = this;
  std::tie(client_, server_) = connection();
}

InProcessService::~InProcessService() {
  soap_destroy(&context_);
  soap_end(&context_);
  soap_done(&context_);
}

bool InProcessService::serve(std::string_view request) {
  unread_ = request;
  context_.socket = server_.get();
  const Transaction undone(repo_.get());
  const int code = serveRequest(context_, dispatch_);
  soap_destroy(&context_);
  soap_end(&context_);
  return code == SOAP_OK || code == SOAP_FAULT || httpErrorString(code);
}
