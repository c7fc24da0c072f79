#include "service/frame/identity.h"

#include <unistd.h>

#include <algorithm>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmcgen/user.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/sqlite/transaction.h"
#include "service/frame/peer.h"

namespace {

constexpr std::string_view kUnidentified = ": Failed to identify requesting user.";

bool isBuiltIn(const std::string& name) { return name == kAdministrator || name == kBuiltInOwner; }

bool mayActAs(int connection, const std::string& name) {
  const auto peer = peerOwner(connection);
  if (!peer) return false;
  if (*peer == 0 || *peer == ::geteuid()) return true;
  Account account;
  return getPasswdInfoForUser(name, account.uid, account.groups) == GoodInfo && account.uid == *peer;
}

/// Runs a step of the identification that needs the repository.
auto consulting(const std::string& failure, const auto& step) {
  try {
    return step();
  } catch (const QMRepoException& error) {
    QMLoggerLogmsg(text::cat("hmac2user: ", failure, " (reason: ", error.message(), ')'));
    throw serverFault(kUnidentified, failure);
  }
}

void addBuiltInUser(Repo* repo, const std::string& name, long uid) {
  const int folder =
      consulting("Failed to get active folder data.", [&] { return QMFolderType::active(repo).getID(); });
  consulting(text::cat("Failed to create new user '", name, "'."), [&] {
    Transaction transaction(repo);
    std::string errmsg;
    orThrow(newUser(repo, {.name = name, .folder = folder, .systemUID = uid}, errmsg), errmsg);
    transaction.commit();
  });
}

}  // namespace

Account systemAccount(const std::string& name, std::string_view missingPhrase, std::string_view invalidPhrase) {
  Account account;
  const PasswdStatus status = getPasswdInfoForUser(name, account.uid, account.groups);
  if (status == NoInfo) throw clientFault(missingPhrase, text::cat("User '", name, "' not found on system."));
  if (status == BadInfo) {
    throw serverFault(invalidPhrase, text::cat("User '", name, "' is invalid (contact your system administrator)."));
  }
  return account;
}

Caller hmac2user(Repo* repo, int connection, const char* hmac) {
  if (isEmpty(hmac)) throw clientFault(kUnidentified, "Null or empty user (hmac) string");
  const std::string name = text::split(hmac, '/').front();
  if (!mayActAs(connection, name)) {
    throw clientFault(kUnidentified, text::cat("Request is not authenticated as coming from user '", name, "'."));
  }

  Account account = systemAccount(name, kUnidentified, kUnidentified);
  if (!consulting(text::cat("Failed to get user data for '", name, "'."), [&] { return findActiveUser(repo, name); })) {
    if (!isBuiltIn(name)) {
      throw clientFault(kUnidentified, text::cat("User '", name, "' is not a valid Dizedared user."));
    }
    addBuiltInUser(repo, name, account.uid);
  }
  return {name, std::move(account.groups)};
}

std::optional<QMUser> findActiveUser(Repo* repo, const std::string& name) {
  std::vector<QMUser> namesakes;
  std::string errmsg;
  orThrow(getIdentifiedUser(repo, -1, name, namesakes, errmsg), errmsg);
  if (namesakes.empty()) return std::nullopt;

  const auto active = std::ranges::find(namesakes, QMFolderType::active(repo).getID(), &QMUser::folder);
  if (active != namesakes.end()) return *active;
  if (isBuiltIn(name)) return namesakes.front();
  return std::nullopt;
}
