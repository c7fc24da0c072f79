// The audit trail, and the server's system log.
#include "libqmrepo/jobs/actions.h"

#include <algorithm>
#include <cstdlib>

#include "libqmrepo/machines/system_events.h"
#include "service/frame/conversions.h"

namespace {

void toSoapAction(const Request& request, const QMAction& action, t__Action& info) {
  info.actionID = action.id;
  info.type = request.copy(action.type);
  info.desc = request.copy(action.desc);
  info.object = action.object;
  info.oldval = request.copy(action.oldval);
  info.newval = request.copy(action.newval);
  info.user = request.copy(action.user);
  info.date = static_cast<int>(action.date);
}

void toSoapEvent(const Request& request, const QMSystemEvent& event, t__SystemEvent& info) {
  info.receivedAt = request.copy(event.receivedAt);
  info.fromHost = request.copy(event.fromHost);
  info.message = request.copy(event.message);
}

/// The oldest `count` actions; for a negative count the newest, newest first; for 0 all.
void limit(std::vector<QMAction>& actions, std::int64_t count) {
  if (count < 0) std::ranges::reverse(actions);
  if (count != 0 && std::abs(count) < std::ssize(actions)) actions.resize(std::abs(count));
}

}  // namespace

int qmt__newAction(soap* context, const char* hmac, const char* type, const char* desc, int obj, const char* newval,
                   const char* oldval, t__IDResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(obj, "object")
        .present(type, "type")
        .present(desc, "description")
        .present(newval, "new value")
        .present(oldval, "old value")
        .check();
    request.authorize(hmac, {QMPrivilege::ActionLogs});
    const QMAction action{
        .type = type, .desc = desc, .object = obj, .oldval = oldval, .newval = newval, .user = request.user()};
    response.id = request.call(": Failed to create new action.", newAction, action);
  });
}

int qmt__getFilteredObjectActions(soap* context, const char* hmac, int OID, const char* actionType,
                                  const char* actionSubType, int count, ArrayOfAction& values) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .expect(OID != 0, "Invalid object ID (0).")
        .present(actionType, "action type")
        .present(actionSubType, "action description")
        .check();
    request.authorize(hmac, {QMPrivilege::ActionLogs});
    auto actions =
        request.list<QMAction>(text::cat(": Failed to get action data for object (id = ", OID, ")."), getObjectActions,
                               OID, splitAtCommas(actionType), splitAtCommas(actionSubType));
    limit(actions, count);
    request.fill(values, actions, toSoapAction);
  });
}

int qmt__getJobActions(soap* context, const char* hmac, int object, ArrayOfAction& values) {
  return qmt__getFilteredObjectActions(context, hmac, object, "job.build", "", 0, values);
}

int qmt__getSystemEvents(soap* context, const char* hmac, const char* hostname, int maxEvents,
                         qmt__getSystemEventsResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .expect(maxEvents >= 0, text::cat("Invalid event count (", maxEvents, "). "))
        .present(hostname, "host name")
        .check();
    request.authorize(hmac, {QMPrivilege::ActionLogs});
    const auto events =
        request.list<QMSystemEvent>(": Failed to get system event data.", getSystemEvents, hostname, maxEvents);
    request.fill(response.events, events, toSoapEvent);
  });
}
