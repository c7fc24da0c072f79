#include "daemons/qmjobd/failed_build.h"

#include <stdexcept>

#include "common/paths.h"
#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/progress.h"
#include "libqmrepo/sqlite/repo.h"

bool recordFailure(const std::string& jobId, std::time_t started, const std::string& reason) {
  const auto id = text::toNumber<int>(jobId);
  if (!id) throw std::runtime_error("it is no job id");
  std::string errmsg;
  const auto repo = Repo::open("qmjobd", paths::repository(), errmsg);
  if (!repo) throw std::runtime_error(errmsg);
  try {
    const JobProgress progress(repo.get(), *id);
    if (progress.endedSince(started)) return false;
    progress.record({{kJobBuild, "error", reason}});
    return true;
  } catch (const QMRepoException& error) {
    throw std::runtime_error(error.message());
  }
}
