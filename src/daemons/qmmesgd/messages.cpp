// What nodes and builds report becomes actions.
#include "daemons/qmmesgd/build_artifacts.h"
#include "daemons/qmmesgd/handler.h"
#include "libqmrepo/jobs/actions.h"
#include "messageStub.h"

int qmt__newMesg(soap* context, const char* msgType, const char* msgSubType, int objID, const char* msg,
                 qmt__mesgResponse& response) {
  return handle(context, [&] {
    Repo* repo = repositoryOf(context);
    const QMAction action{.type = std::string(text::orEmpty(msgType)),
                          .desc = std::string(text::orEmpty(msgSubType)),
                          .object = objID,
                          .newval = std::string(text::orEmpty(msg)),
                          .user = kActionUser};
    std::string errmsg;
    response.id = newAction(repo, action, errmsg);
    if (response.id == -1) throw serverFault(errmsg, "Couldn't store Message");
    // Only the message that a job's deployment has finished goes on to the clean-up; other
    // messages are just stored.
    if (action.type != kDeployment || action.desc != kFinish) return;

    std::string report;
    const int result = cleanupBuildArtifacts(repo, objID, report);
    logLine(report);
    // The action has been stored by now, so this fault speaks of the clean-up alone. A file that
    // could not be removed gives result 0 and shows only in the log.
    if (result < 0) throw serverFault(report, report);
  });
}
