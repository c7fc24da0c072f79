// The real qmrepod in a private installation, a client of it, and the daemon's repository open in the test's process.
//
//     const char* ann = addUser("ann", {QMPrivilege::AuthData});
//     EXPECT_EQ(answer(service.getRolesForUser(ann, 0, roles)),
//               "Client: Bad request parameter. | Invalid user ID (0).");
#pragma once

#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/users/auth.h"
#include "service/client/repo_session.h"
#include "support/installation.h"
#include "support/repository.h"

inline constexpr char kAdmin[] = "qmadmin/users";
inline constexpr char kOwner[] = "quillmor/users";
/// What `answer` gives for a success, and for a refusal.
inline constexpr char kOk[] = "OK";
inline constexpr char kForbidden[] = "403";

/// A connection to a port of this host.
FileDescriptor connectTo(int port);

/// An HTTP request that carries the XML in a SOAP body, in which the prefix qmt is the service's.
std::string soapRequest(std::string_view body, std::string_view headers = {});

/// What `describe` makes of each item of one of the service's lists.
auto itemsOf(const auto& list, const auto& describe) {
  std::vector<std::decay_t<decltype(std::invoke(describe, *list.__ptr))>> items;
  for (int i = 0; i < list.__size; ++i) items.push_back(std::invoke(describe, list.__ptr[i]));
  return items;
}

class ServiceTest : public RepositoryTest {
 protected:
  /// Starts the daemon with -v.
  explicit ServiceTest(const std::filesystem::path& origin = newRepository());

  /// Adds a login and its user, who has one role with these privileges, or no role if there are none. Returns the
  /// identity to call with: the test's process may speak for anybody.
  const char* addUser(const std::string& name, const std::vector<QMPrivilege::ActionType>& actions = {},
                      const std::vector<std::string>& furtherGroups = {});

  /// The last call's outcome: "OK", an HTTP status such as "403", or "Client" or "Server" followed by the fault
  /// string without its prefix, " | " and the detail.
  std::string answer(int code);

  /// Sends the bytes as they are, and returns all that the daemon answers.
  std::string exchange(std::string_view bytes) const;

  std::string daemonLog() const { return installation.logOf("qmrepod"); }

  Installation installation;
  RepoSession session;
  Vux& service = session.proxy();

 private:
  std::list<std::string> identities_;
  std::string endpoint_;
};
