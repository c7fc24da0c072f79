// The usage summary of all jobs, and the detail report of one.
#include <array>
#include <map>
#include <system_error>

#include "common/csv.h"
#include "common/files.h"
#include "common/paths.h"
#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/machines/machines.h"
#include "service/jobs/contents.h"
#include "service/jobs/job_info.h"
#include "service/recipes/recipes.h"

namespace {

/// The jobs of one recipe, machine or user.
struct Usage {
  int id;
  std::string name;
  // The folder of the recipe, machine or user itself, which need not be the folder its jobs are
  // in.
  int folderID;
  int builds = 0;
};

Usage usageOf(const auto& record) { return {record.getID(), record.getName(), record.getFolderID()}; }

Usage recipeUsage(const Request& request, int id) { return usageOf(loadRecipe(request, id)); }

Usage machineUsage(const Request& request, int id) {
  return usageOf(request.load<QMMachineInfo>(id, "Machine", ": Unable to get Machine data.",
                                             text::cat(": Failed to get data for Machine (id = ", id, ").")));
}

// Jobs carry the user's name and not an id, so users are looked up and tallied by name. A name
// without a record fails the whole summary.
Usage userUsage(const Request& request, const std::string& name) {
  const auto users =
      request.list<QMUser>(text::cat(": Failed to get data for User '", name, "'."), getIdentifiedUser, -1, name);
  if (users.empty()) throw clientFault(": Unable to get User data.", noRecord("User"));
  return {users.front().id, users.front().name, users.front().folder};
}

/// Only a key's first job has its record looked up.
template <class Key>
void count(const Request& request, std::map<Key, Usage>& tally, const Key& key, const auto& lookUp) {
  auto entry = tally.find(key);
  // The lookup runs before anything is inserted, so if it throws, no half-made entry is left. For
  // jobs of machines 7, 7 and 9 it runs twice, and the tallies end at 2 and 1.
  if (entry == tally.end()) entry = tally.emplace(key, lookUp(request, key)).first;
  ++entry->second.builds;
}

std::map<int, std::string> folderNames(const Request& request) {
  std::map<int, std::string> names;
  for (const auto& folder :
       request.listThrowing<QMFolderType>(": Failed to get folder data.", QMFolderType::getAllFolders)) {
    names.try_emplace(folder.getID(), folder.getName());
  }
  return names;
}

/// One line of the detail report.
struct DetailRow {
  // A reference into the list of files, which must outlive the row and must not grow while rows
  // exist.
  const QMFileInfo& file;
  bool blueprinted = false;
};

std::string detailRowToCsv(const DetailRow& row) {
  const QMFileInfo& file = row.file;
  // Free text goes through csvField, since it may hold a comma or a quote. The id and the yes or
  // no cannot, so they go in as they are.
  const std::array<std::string, 7> fields{std::to_string(file.fileID),       csvField(file.pathname),
                                          row.blueprinted ? "yes" : "no",    csvField(file.packageName),
                                          csvField(file.packageVersion),     csvField(file.packageRelease),
                                          csvField(file.packageArchitecture)};
  return text::join(fields, ",");
}

/// Each of the job's files once, by id.
std::string detailReport(const Request& request, int jobID, const QMRecipeInfo& recipe) {
  const auto files = filesOfJob(request, jobID, QM_ORDER_SEQUENCE,
                                text::cat(": Failed to get files for Server Build (id = ", jobID, ")."));
  std::map<int, DetailRow> rows;
  // try_emplace keeps the first entry of an id and ignores repeats, and the map then orders the
  // report by id and not by sequence. Files 12, 5, 12 give two lines, for 5 and then for the first
  // 12.
  for (const QMFileInfo& file : files) rows.try_emplace(file.fileID, DetailRow{file});
  for (const QMFileInfo& seed : getBlueprintSeedFiles(request, recipe)) {
    // The seeds come from the recipe, so some may not be among the job's files; those add no line.
    if (const auto row = rows.find(seed.fileID); row != rows.end()) row->second.blueprinted = true;
  }
  std::string report;
  // There is no heading line, so a job without files gives an empty report.
  for (const auto& [id, row] : rows) report += detailRowToCsv(row) + '\n';
  return report;
}

/// Returns the file's path.
std::string saveReport(int jobID, std::string_view report) {
  // The name depends on the job alone, so a second report for job 7 goes to the same path,
  // job-7-detail.csv.
  std::string path = paths::installed(text::cat("var/qmadmin/reports/job-", jobID, "-detail.csv"));
  try {
    writeFile(path, report);
  } catch (const std::system_error&) {
    throw serverFault(text::cat(": Failed to generate detail report for Server Build (id = ", jobID, ")."),
                      text::cat("Failed to open file '", path, "'."));
  }
  return path;
}

/// The audit trail is how a client learns where the report is.
void auditReport(const Request& request, int jobID, const char* step, const std::string& message) {
  const QMAction action{
      .type = "report.jobdetail", .desc = step, .object = jobID, .newval = message, .user = kBuiltInOwner};
  request.call(": Failed to log new action.", newAction, action);
}

}  // namespace

int qmt__getJobUsageSummary(soap* context, const char* hmac, qmt__getJobUsageSummaryResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac,
                      {QMPrivilege::ActionLogs, QMPrivilege::JobData, QMPrivilege::DABData, QMPrivilege::AuthData});
    // Read once up front, so that naming the folders needs no query for each entry. It is not
    // const because the lookup below uses operator[].
    auto folders = folderNames(request);
    std::map<int, Usage> recipes;
    std::map<int, Usage> machines;
    std::map<std::string, Usage> users;
    // The jobs are not filtered by their own permissions, as the job lists are: the privileges
    // above decide for the whole summary.
    for (const auto& job :
         request.listThrowing<QMJobInfo>(": Failed to get Server Build data.", QMJobInfo::getJobs, -1, -1, -1)) {
      // Each job is counted once in every tally, so the builds of each of the three lists add up
      // to the number of jobs.
      count(request, recipes, job.getRecipeID(), recipeUsage);
      count(request, machines, job.getMachineID(), machineUsage);
      count(request, users, job.getUserName(), userUsage);
    }

    // The entry's type is left open because the users' map is keyed by name and the other two by
    // id. The key itself is not needed, as Usage holds both.
    const auto toSoapUsageSummary = [&](const Request&, const auto& entry, t__UsageSummary& info) {
      const Usage& usage = entry.second;
      info.id = usage.id;
      info.name = request.copy(usage.name);
      info.numBuilds = usage.builds;
      // A folder without a known name comes out as an empty string, where at() would throw and
      // lose the summary.
      info.folderName = request.copy(folders[usage.folderID]);
    };
    request.fill(response.usage.recipes, recipes, toSoapUsageSummary);
    request.fill(response.usage.machines, machines, toSoapUsageSummary);
    request.fill(response.usage.users, users, toSoapUsageSummary);
  });
}

int qmt__generateJobDetailReport(soap* context, const char* hmac, int jobID, t__status& status) {
  return serve(context, __func__, [&](Request& request) {
    checkId(jobID, "Server Build");
    request.authorize(hmac, {QMPrivilege::ActionLogs, QMPrivilege::JobData, QMPrivilege::DABData});
    const QMJobInfo job = loadJob(request, jobID, Access::Read, "Server Build");
    const QMRecipeInfo recipe = loadRecipe(request, job.getRecipeID());
    // The report shows the recipe's blueprint files as well as the job's, so read access to the
    // job alone is not enough.
    request.requireAccess(recipe, Access::Read, "Recipe");

    auditReport(request, jobID, "start", "Creating detail report for Server Build");
    // The arguments are evaluated first: the report is built and saved before its path is logged,
    // so a "path" entry appears only once the file has been written. If either step throws, the
    // trail keeps a "start" without a "finish".
    auditReport(request, jobID, "path", saveReport(jobID, detailReport(request, jobID, recipe)));
    auditReport(request, jobID, "finish", "Finished creating detail report for Server Build");
    status = 0;
  });
}
