#include "service/frame/request.h"

#include <utility>

#include "common/daemon.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/jobs/actions.h"
#include "serviceStub.h"

namespace {

constexpr std::string_view kUnforeseen = ": Failed to serve the request.";

std::string_view prefixOf(const soap* context, std::string_view name) {
  return context->action ? context->action : name;
}

Fault internalFault(const Request& request, std::string_view reason) {
  request.logFailure(kUnforeseen, reason);
  return serverFault(kUnforeseen, "Internal error (contact your system administrator).");
}

void logPermissionDenied(std::string_view prefix, std::string_view user, std::string_view access, std::string_view kind,
                         int id) {
  QMLoggerLogmsg(
      text::cat(prefix, ": User '", user, "' does not have ", access, " permissions for ", kind, ' ', id, '.'));
}

}  // namespace

Request::Request(soap* context, std::string_view handlerName)
    : context_(context), prefix_(prefixOf(context, handlerName)) {}

Repo* Request::repo() const { return repositoryOf(context_); }

void Request::log(std::string_view phrase) const { QMLoggerLogmsg(text::cat(prefix_, phrase)); }

void Request::logIfVerbose(std::string_view phrase) const {
  if (daemonOptions().verbosity > 0) log(phrase);
}

void Request::logFailure(std::string_view phrase, std::string_view reason) const {
  log(text::cat(phrase, " (reason: ", reason, ')'));
}

void Request::underName(std::string_view name, const std::function<void()>& steps) {
  struct Restorer {
    ~Restorer() { prefix = std::move(original); }
    std::string& prefix;
    std::string original;
  } restorer{prefix_, std::exchange(prefix_, prefixOf(context_, name))};
  try {
    steps();
  } catch (Fault& fault) {
    if (std::exchange(fault.prefixed, false)) fault.phrase.insert(0, prefix_);
    throw;
  }
}

void Request::identify(const char* hmac, Blame blame) {
  try {
    caller_ = hmac2user(repo(), context_->socket, hmac);
  } catch (Fault& fault) {
    if (blame == Blame::Server) fault.blame = blame;
    throw;
  }
}

bool Request::holds(const Actions& actions) const { return userHasPrivileges(repo(), user(), actions, prefix_); }

void Request::require(const Actions& actions) const {
  if (!holds(actions)) throw HttpError::Forbidden;
}

void Request::authorize(const char* hmac, const Actions& actions) {
  identify(hmac);
  require(actions);
}

bool Request::requireForChanges(std::initializer_list<Change> changes, std::string_view subject) const {
  Actions needed;
  for (const Change& change : changes) {
    if (change.differs) needed.push_back(change.action);
  }
  if (needed.empty()) {
    logIfVerbose(text::cat(": No privileges required for update of ", subject,
                           ".  Assuming input matches current record and returning."));
    return false;
  }
  require(needed);
  return true;
}

void Request::deny(Access access, std::string_view kind, int id) const {
  logPermissionDenied(prefix_, user(), access == Access::Read ? "read" : "write", kind, id);
  throw HttpError::Forbidden;
}

Fault Request::databaseFault(std::string_view failed, std::string_view reason) const {
  logFailure(failed, reason);
  return serverFault(failed, kDatabaseError);
}

QMFolderType Request::activeFolder() const {
  return load<QMFolderType>(QMFolderType::ActiveFolder, ": Failed to get active folder data.");
}

QMFolderType Request::folder(int id) const {
  return load<QMFolderType>(id, "folder", ": Unable to get folder data.",
                            text::cat(": Failed to get folder data for folder (id = ", id, ")."));
}

void Request::audit(std::string type, std::string desc, int object, std::string newval) const {
  const QMAction action{
      .type = std::move(type), .desc = std::move(desc), .object = object, .newval = std::move(newval), .user = user()};
  call(": Failed to log new action.", newAction, action);
}

char* Request::copy(std::string_view text) const {
  char* bytes = allocate<char>(text.size() + 1);
  text.copy(bytes, text.size());
  return bytes;
}

void* Request::allocateBytes(std::size_t size, std::string_view what) const {
  if (size == 0) return nullptr;
  if (void* bytes = soap_malloc(context_, size)) return bytes;
  throw serverFault(text::cat(": Unable to allocate storage for ", what, '.'));
}

int serve(soap* context, std::string_view handlerName, const std::function<void(Request&)>& steps) {
  Request request(context, handlerName);
  try {
    steps(request);
    return SOAP_OK;
  } catch (const Fault& fault) {
    return answerWith(context, fault, request.prefix());
  } catch (const HttpError& status) {
    return static_cast<int>(status);
  } catch (const QMRepoException& error) {
    return answerWith(context, request.databaseFault(kUnforeseen, error.message()), request.prefix());
  } catch (const std::exception& error) {
    return answerWith(context, internalFault(request, error.what()), request.prefix());
  } catch (...) {
    return answerWith(context, internalFault(request, "unknown exception"), request.prefix());
  }
}
