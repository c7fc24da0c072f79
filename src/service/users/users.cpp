// The repository's users. A user is deleted by being moved out of the folder "Active", where each name is unique.
#include <algorithm>

#include "service/frame/request.h"
#include "serviceStub.h"

namespace {

constexpr std::string_view kLookupFailed = ": Failed to get existing user data.";
constexpr std::string_view kNameTaken = "Active user with the same name already exists.";

void toSoapUser(const Request& request, const QMUser& user, t__UserInfo& info) {
  info.id = user.id;
  info.name = request.copy(user.name);
  info.folder = user.folder;
  info.systemUid = static_cast<int>(user.systemUID);
  info.systemGuid = request.copy(user.systemGUID);
}

bool anyInFolder(const std::vector<QMUser>& users, int folder) {
  return std::ranges::count(users, folder, &QMUser::folder) > 0;
}

}  // namespace

int qmt__getAllUsers(soap* context, const char* hmac, qmt__getUserInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::AuthData});
    const auto users = request.list<QMUser>(": Failed to get user data.", getAllUsers);
    request.fill(response.uinfo, users, toSoapUser, "user info");
  });
}

int qmt__newUser(soap* context, const char* hmac, const char* name, qmt__newUserResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().nonEmpty(name, "user name").check();
    request.authorize(hmac, {QMPrivilege::AuthData});
    const Account account =
        systemAccount(name, ": Unable to get system user data.", ": Failed to get system user data.");

    const auto namesakes = request.list<QMUser>(kLookupFailed, getIdentifiedUser, -1, name);
    const int active = request.activeFolder().getID();
    if (anyInFolder(namesakes, active)) {
      throw clientFault(text::cat(": Unable to create new user '", name, "'."), kNameTaken);
    }
    const QMUser user{.name = name, .folder = active, .systemUID = account.uid};
    response.id = request.call(text::cat(": Failed to create new user '", name, "'."), newUser, user);
  });
}

int qmt__setUserInfo(soap* context, const char* hmac, int userID, int folderID, t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(userID, "user").id(folderID, "folder").check();
    request.authorize(hmac, {QMPrivilege::AuthData});
    QMUser user = firstOrFault(request.list<QMUser>(kLookupFailed, getIdentifiedUser, userID, ""),
                               ": Unable to get user data.", "user", userID);
    if (user.folder == folderID) return;

    if (folderID == request.activeFolder().getID() &&
        anyInFolder(request.list<QMUser>(": Failed to get active user data.", getIdentifiedUser, -1, user.name),
                    folderID)) {
      throw clientFault(text::cat(": Unable to move user '", user.name, "' into the active folder."), kNameTaken);
    }
    user.folder = folderID;
    request.call(text::cat(": Failed to move user '", user.name, "' into folder (id = ", folderID, ")."), setUserInfo,
                 request.user(), user);
  });
}
