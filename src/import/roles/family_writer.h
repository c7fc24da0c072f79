// The one way in which a role importer adds to a family.
//
// Rows are written in bursts. A row that is refused throws QMRepoException, which an importer may log and pass over.
// A burst that cannot be begun or stored would take many rows with it, so that ends the run with a ToolFailure.
#pragma once

#include <functional>
#include <string>

#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/sqlite/write_bursts.h"

class FamilyWriter {
 public:
  /// Runs the steps and stores what they wrote, even if a QMRepoException ends them. That becomes a ToolFailure.
  static void process(Repo* repo, int familyID, const std::function<void(FamilyWriter&)>& steps);

  Repo* repo() const { return repo_; }
  int familyID() const { return familyID_; }

  /// A link of the family that is not stored yet.
  QMDependency link(const QMDependencyObject& source, const QMDependencyObject& destination, QMDepDomain domain,
                    QMDepEnforcement enforcement) const;

  /// Returns the record's new id.
  int store(auto record) {
    onBursts(&WriteBursts::enter);
    record.pushToDatabase();
    return record.getID();
  }

  /// Lets other writers in. Call it before reading at length.
  void commit() { onBursts(&WriteBursts::commit); }

 private:
  FamilyWriter(Repo* repo, int familyID) : repo_(repo), familyID_(familyID), bursts_(repo) {}

  void onBursts(void (WriteBursts::*step)());
  [[noreturn]] void fail(const QMRepoException& error) const;

  Repo* repo_;
  int familyID_;
  WriteBursts bursts_;
};
