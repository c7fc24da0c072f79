#include "libqmrepo/catalogue/package_transfer.h"

#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/libqmrepo.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

[[noreturn]] void refuse(const auto&... pieces) {
  const std::string message = text::cat(pieces...);
  QMLoggerLogmsg(message);
  throw QMClassException(message);
}

/// One file on its way to another package. The constructor refuses what may not be done.
class Transfer {
 public:
  Transfer(Repo* repo, int fileID, int packageID) : repo_(repo), fileID_(fileID), packageID_(packageID) {
    if (!libqmrepoValidRecordId(packageID) || !libqmrepoValidRecordId(fileID)) {
      refuse("Invalid new package id!  Cannot  move or copy file to the specified package.");
    }
    readFile();
    checkTarget();
    oldPackageID_ = std::exchange(file_.packageID, packageID);
  }

  int move() {
    if (!libqmrepoValidRecordId(newOrUpdateDentry(repo_, file_, stats_, error_))) {
      refuse("Unable to update package id in file  id ", fileID_, ". Error: ", error_);
    }
    audit("moveToPkg", text::cat("package id update in file  id ", fileID_));
    return fileID_;
  }

  int copy() {
    const int copyID = reportingErrors(error_, [this] { return writeCopy(); });
    if (!libqmrepoValidRecordId(copyID)) {
      refuse("Unable to copy file id ", fileID_, "to new file with new packageid. Error: ", error_);
    }
    if (copyObjectExtendedAttributes(repo_, QM_EA_TYPE_FILE, fileID_, copyID, "", {}, error_) < 0) {
      QMLoggerLogmsg(text::cat("moveOrCopyFileToPackage: copying file ", fileID_, " to package ", packageID_,
                               ", file extended attributes hook failed (reason: ", error_, ")."));
    }
    audit("copyToPkg", text::cat("package update  by dentry copy file  id  ", fileID_, " to fileid ", copyID));
    return copyID;
  }

 private:
  void readFile() {
    std::vector<QMFileInfo> files;
    std::vector<QMBFile> stats;
    if (getQMFileInfoForFileID(repo_, fileID_, files, error_) < 0 || getFileStats(repo_, fileID_, stats, error_) < 0) {
      refuse(" Unable to get file for fileid ", fileID_, " Error: ", error_);
    }
    if (files.empty()) refuse("No file with id ", fileID_, " seems to exist");
    if (stats.empty()) {
      refuse("Impossible:  no file (qmb) with id ", fileID_, " seems to exist though QMFileInfo does exist ");
    }
    file_ = files.front();
    stats_ = stats.front();
  }

  void checkTarget() {
    if (packageID_ == file_.packageID) {
      refuse("Attempting to move a file to the package it is already in (file ", fileID_, "  packageid ", packageID_,
             ") is an error.");
    }
    std::vector<QMPackage> packages;
    if (getIdentifiedPackages(repo_, packageID_, "", packages, error_) < 0) {
      refuse("Error retrieving package with id ", packageID_, ". ", error_);
    }
    if (packages.empty()) refuse("No package with id ", packageID_, " seems to exist ");
    demandSame("distribution", file_.distributionID, packages.front().distributionID);
    demandSame("family", file_.familyID, packages.front().familyID);
  }

  void demandSame(std::string_view what, int current, int wanted) const {
    if (current == wanted) return;
    refuse("Moving a file to a different ", what, "  is not allowed ( file ", fileID_, " current ", what, ' ', current,
           " new ", what, ' ', wanted, ") ");
  }

  int writeCopy() {
    Transaction transaction(repo_);
    file_.fileID = stats_.fileID = -1;
    const int copyID = orThrow(newOrUpdateDentry(repo_, file_, stats_, error_), error_);
    copyFragments(repo_, fileID_, copyID);
    transaction.commit();
    return copyID;
  }

  /// The transfer stands even if it cannot be recorded.
  void audit(const char* description, std::string_view deed) {
    const QMAction action{.type = "repo.dentries",
                          .desc = description,
                          .object = fileID_,
                          .oldval = text::cat("pkgid=", oldPackageID_),
                          .newval = text::cat("pkgid=", packageID_)};
    if (!libqmrepoValidRecordId(newAction(repo_, action, error_))) {
      QMLoggerLogmsg(text::cat("Unable to log action ", deed, ". Error: ", error_));
    }
  }

  Repo* repo_;
  int fileID_;
  int packageID_;
  int oldPackageID_ = -1;
  QMFileInfo file_;
  QMBFile stats_;
  std::string error_;
};

}  // namespace

int moveOrCopyFileToPackage(Repo* repository, int newpackageid, int existingfileid, QMPackage::MoveOrCopy mc,
                            std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    Transfer transfer(repository, existingfileid, newpackageid);
    return mc == QMPackage::DOMOVE ? transfer.move() : transfer.copy();
  });
}
