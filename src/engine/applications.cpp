#include "engine/applications.h"

#include <algorithm>
#include <system_error>

#include "common/files.h"
#include "common/vocabulary/stackdefs.h"
#include "engine/application_closure.h"
#include "engine/job_run.h"
#include "engine/path_instructions.h"

namespace {

/// What the setup of Windows needs in order to install any optional component.
constexpr char kComponentSources[] = "/sysprep/i386/cmpnents/r2";

std::vector<QMAppInfo> getApplicationClosure(const JobRun& run, std::string& error) {
  std::vector<QMAppInfo> family;
  if (getAppsForFamily(run.repo(), run.familyID(), family, error) < 0 || family.empty()) {
    error = text::cat("getApplicationClosure: No applications found for family ", run.familyID(), " (", error, ").");
    return {};
  }
  return applicationClosure(family, run.applicationQueue);
}

bool isOptionalComponent(const QMAppInfo& application) { return application.app_type == StackApplicationTypeOC; }

int addPackageOfPath(JobRun& run, const std::string& path) {
  const auto id = run.resolve(path);
  const auto file = id ? run.fileWithID(*id) : std::nullopt;
  return file ? run.contents.add(addPackageToJobContents, file->packageID) : -1;
}

/// The package of the "src_" file that lies beside the application's own.
int addApplicationSourcePackage(JobRun& run, std::string path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || path.ends_with('/')) return -1;
  return addPackageOfPath(run, path.insert(slash + 1, "src_"));
}

int addApplicationPackage(JobRun& run, const QMAppInfo& application) {
  if (isOptionalComponent(application) || application.app_type == StackApplicationTypeSvc) {
    return addApplicationSourcePackage(run, application.pathname);
  }
  return application.app_type == StackApplicationType3rdParty ? addPackageOfPath(run, application.pathname) : 0;
}

std::string discoverLine(const QMAppInfo& application) {
  if (isOptionalComponent(application)) return text::cat("oc:", application.name, '\n');
  if (application.app_type == StackApplicationTypeSvc) {
    return text::cat("svc:", application.svcSectionName, ':', application.pathname, '\n');
  }
  return application.app_type == StackApplicationType3rdParty ? text::cat("app:", application.pathname, '\n') : "";
}

void writeDiscoverFile(const JobRun& run, const std::vector<QMAppInfo>& closure) {
  std::string lines;
  for (const QMAppInfo& application : closure) lines += discoverLine(application);
  try {
    writeFile(run.settings.discover, lines);
  } catch (const std::system_error&) {
    run.log.error("  Attempt to write to file: ", run.settings.discover, " FAILED");
  }
}

}  // namespace

void processApplicationQueue(JobRun& run) {
  if (run.applicationQueue.empty()) return;
  run.log.notice("  Processing queued Applications, number queued = ", run.applicationQueue.size());
  run.contents.commit();
  std::string error;
  const std::vector<QMAppInfo> closure = getApplicationClosure(run, error);
  if (closure.empty()) return run.log.error("Failed to get set of Applications (", error, ")");

  if (!run.settings.discover.empty()) writeDiscoverFile(run, closure);
  for (const QMAppInfo& application : closure) {
    run.log.notice("  Adding Application ID = ", application.appId);
    if (addApplicationPackage(run, application) != 0) {
      run.log.error("  Add of Application ID = ", application.appId, " FAILED");
    }
  }
  if (std::ranges::any_of(closure, isOptionalComponent) && run.isWindowsFamily()) {
    applyPathInstruction(run, kComponentSources, PathMode::Add);
  }
}
