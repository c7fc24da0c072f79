#include "import/roles/family_writer.h"

#include "common/options/tool_failure.h"

void FamilyWriter::process(Repo* repo, int familyID, const std::function<void(FamilyWriter&)>& steps) {
  FamilyWriter writer(repo, familyID);
  try {
    steps(writer);
  } catch (const QMRepoException& error) {
    // If the burst is lost as well, the first failure is still the one that says why.
    std::string secondFailure;
    reportingErrors(secondFailure, [&] {
      writer.bursts_.commit();
      return 0;
    });
    writer.fail(error);
  }
  writer.commit();
}

QMDependency FamilyWriter::link(const QMDependencyObject& source, const QMDependencyObject& destination,
                                QMDepDomain domain, QMDepEnforcement enforcement) const {
  return QMDependency(repo_, familyID_, source, destination).setDomain(domain).setEnforcement(enforcement);
}

void FamilyWriter::onBursts(void (WriteBursts::*step)()) {
  try {
    (bursts_.*step)();
  } catch (const QMRepoException& error) {
    fail(error);
  }
}

void FamilyWriter::fail(const QMRepoException& error) const {
  throw ToolFailure("Database error processing family ID ", familyID_, " (reason: ", error.message(), ").");
}
