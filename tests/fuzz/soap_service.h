// A SOAP daemon's handling of requests, in this process. Each input is all that a client sends on one connection; it is
// served as the daemon serves it, and against a repository in which nothing that a request writes stays.
#pragma once

#include <stdsoap2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/files.h"
#include "libqmrepo/sqlite/repo.h"

class InProcessService {
 public:
  /// `dispatch` is the binding's soap_serve_request. `fill` adds to a new repository what the requests refer to.
  InProcessService(int (*dispatch)(soap*), const std::function<void(Repo*)>& fill);
  InProcessService(const InProcessService&) = delete;
  InProcessService& operator=(const InProcessService&) = delete;
  ~InProcessService();

  /// Whether the request reached its handler: whether it was answered, or refused by the handler's fault or status.
  bool serve(std::string_view request);

 private:
  TemporaryDirectory root_{"fuzz-root"};
  std::unique_ptr<Repo> repo_;
  int (*dispatch_)(soap*);
  soap context_;
  // The identity of a caller is believed only for a TCP connection of the caller's, so the requests arrive on a real
  // one. Its bytes are the input's.
  FileDescriptor client_;
  FileDescriptor server_;
  std::string_view unread_;
};
