/*
 * Looks up a family or distribution and creates it if it is absent, and wraps the package calls so
 * that a failed one becomes a ToolFailure. A record goes from its constructor to isStored(), and
 * on to create() if nothing matched. New records and changed family flags are both written through
 * push().
 */
#include "toolkit/import_records.h"

#include <ctime>

#include "common/options/tool_failure.h"
#include "libqmrepo/catalogue/distributions.h"

namespace {

std::string quoted(const std::string& name, const std::string& version, const std::string& arch) {
  return text::cat('\'', name, ' ', version, ' ', arch, '\'');
}

void push(auto& record, const std::string& action) {
  try {
    // The invariants are checked first, so a record that breaks them is reported before anything
    // is written.
    record.checkInvariants();
    record.pushToDatabase();
  } catch (const QMRepoException& error) {
    failTo(action, error.message());
  }
}

/// Whether the record, which has tried to load itself, is stored.
bool isStored(auto& record, const std::string& subject) {
  try {
    if (!record.isUpToDate()) record.getFromDatabase();
    return true;
  } catch (const QMNoMatchException&) {
    // No match is an answer, not a failure: it tells the caller to create the record. Other
    // repository errors end in failTo().
    return false;
  } catch (const QMRepoException& error) {
    failTo("retrieve " + subject, error.message());
  }
}

void create(auto& record, const std::string& subject) {
  push(record.setLastModifiedBy(kImportUser).setLastModifiedDate(std::time(nullptr)), "create " + subject);
}

}  // namespace

QMFamily findOrCreateFamily(Repo* repo, const FamilyKey& key, const std::string& os) {
  const std::string subject = "family identifier for " + quoted(key.name, key.version, key.arch);
  QMFamily family(repo, key.name, key.version, key.arch);
  // An existing family keeps the system it has, since setOS() is reached only on the way to
  // create().
  if (!isStored(family, subject)) create(family.setOS(os), subject);
  return family;
}

int findOrCreateDistribution(Repo* repo, const std::string& name, int familyID) {
  const std::string subject = text::cat("distribution identifier for '", name, '\'');
  QMDistribution distribution(repo, name, familyID);
  if (!isStored(distribution, subject)) create(distribution, subject);
  return distribution.getID();
}

void storeFamilyFlags(QMFamily& family, const QMFamilyFlagSet& flags) {
  push(family.setFlags(flags),
       "update flags for family " + quoted(family.getName(), family.getVersion(), family.getArch()));
}

std::vector<QMPackage> findPackagesNamed(Repo* repo, const std::string& name) {
  std::vector<QMPackage> packages;
  // A negative result is the failure; an empty vector just means that no package has the name.
  if (std::string errmsg; getIdentifiedPackages(repo, -1, name, packages, errmsg) < 0) {
    failTo(text::cat("find package identifier for '", name, '\''), errmsg);
  }
  return packages;
}

int createPackage(Repo* repo, const QMPackage& package) {
  std::string errmsg;
  const int id = newPackage(repo, package, errmsg);
  if (id < 1) failTo(text::cat("create package identifier for '", package.name, '\''), errmsg);
  return id;
}

void failTo(const std::string& what, const std::string& reason) {
  throw ToolFailure("Failed to ", what, " (reason: ", reason, ").");
}
