#include "tools/velkaqm/velkaqm.h"

#include <cstdlib>
#include <iostream>

#include "common/options/tool.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/libqmrepo.h"
#include "libqmrepo/sqlite/transaction.h"
#include "tools/velkaqm/listings.h"
#include "tools/velkaqm/module.h"

namespace {

int findFamily(Repo* repo, const VelkaRequest& request) {
  QMFamily family(repo, *request.familyName, *request.familyVersion, *request.familyArch);
  try {
    if (!family.isUpToDate()) family.getFromDatabase();
  } catch (const QMRepoException& error) {
    tool::fail(programName(), ": Failed to get family data for ", request.family(), " (reason: ", error.message(),
               ").");
  }
  return family.getID();
}

VelkaModule moduleFor(const VelkaRequest& request) {
  if (request.moduleFile) {
    if (auto named = VelkaModule::load(*request.moduleFile)) return std::move(*named);
    tool::fail(programName(), ": invalid module - ", *request.moduleFile);
  }
  const VelkaSystemType family{request.familyName->c_str(), request.familyVersion->c_str(),
                               request.familyArch->c_str()};
  if (auto chosen = VelkaModule::choose(family)) return std::move(*chosen);
  tool::fail(programName(), ": failed to find module appropriate for family - ", request.family());
}

std::vector<QMExclusion> decideExclusions(Repo* repo, int familyID, const VelkaModule& rules) {
  std::vector<QMExclusion> exclusions;
  for (const auto& [handler, read] : {std::pair(rules.handlers().conflicts, &getVelkasForExclusion),
                                      std::pair(rules.handlers().packages, &getVelkas)}) {
    if (!handler) continue;
    std::vector<QMVelka> packages;
    std::string errmsg;
    orThrow(read(repo, familyID, packages, errmsg), errmsg);
    callHandler(handler, std::move(packages), exclusions);
  }
  return exclusions;
}

void replaceExclusions(Repo* repo, int familyID, const std::string& user, const std::vector<QMExclusion>& exclusions) {
  std::string errmsg;
  Transaction transaction(repo);
  orThrow(flushExclusions(repo, familyID, errmsg), errmsg);
  for (const QMExclusion& exclusion : exclusions) {
    if (newExclusion(repo, user, exclusion, errmsg) >= 0) continue;
    const QMVelka& package = exclusion.velka;
    tool::fail(programName(), ": error inserting exclusion (", exclusion.arch.empty() ? "null" : exclusion.arch,
               ") for package - ", package.name, '-', package.version, '-', package.release, '.', package.arch, '\n',
               programName(), ": message - ", errmsg);
  }
  transaction.commit();
}

/// The module does its work before the write lock is taken, so a slow one holds up no other writer.
void applyModule(Repo* repo, int familyID, const VelkaRequest& request) {
  try {
    const std::vector<QMExclusion> exclusions = decideExclusions(repo, familyID, moduleFor(request));
    replaceExclusions(repo, familyID, request.user, exclusions);
  } catch (const QMRepoException& error) {
    tool::fail(programName(), ": Failed to replace exclusions for ", request.family(), " (reason: ", error.message(),
               ").");
  }
}

}  // namespace

int velkaqm(int argc, char** argv) {
  using enum VelkaRequest::Mode;
  const auto request = parseVelkaRequest(argc, argv);
  if (!request) return EXIT_SUCCESS;
  if (request->mode == Modules) return listModules(request->longFormat) ? EXIT_SUCCESS : EXIT_FAILURE;
  if (!request->familyName || !request->familyVersion || !request->familyArch) {
    std::cout << "Missing Required Options\nTry `" << programName() << " --help' for more information\n\n";
    return EXIT_FAILURE;
  }

  debugQMRepo(request->verbosity);
  const auto repo = openRepository(request->database);
  const int familyID = findFamily(repo.get(), *request);
  switch (request->mode) {
    case Apply: applyModule(repo.get(), familyID, *request); break;
    case Exclusions: listExclusions(repo.get(), familyID, *request); break;
    default: listPackages(repo.get(), familyID, *request);
  }
  return EXIT_SUCCESS;
}
