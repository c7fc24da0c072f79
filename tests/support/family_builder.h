// Fills a test's repository with a family, through the library's own writers.
//
//     FamilyBuilder family(repo);
//     const int bash = family.package("bash");
//     family.file(bash, "/bin/bash", "contents", 0755);
//
// Everything returns the new record's id, and throws QMRepoException if it cannot be stored.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

#include "libqmrepo/catalogue/packages.h"

class FamilyBuilder {
 public:
  /// Stores the family, flagged as having packages, and its distribution "Base".
  explicit FamilyBuilder(Repo* repo, const std::string& name = "Testix", const std::string& version = "1.0",
                         const std::string& arch = "x86_64", const std::string& os = "CENTOS5.4");

  int id() const { return id_; }
  int distributionID() const { return distributionID_; }

  /// What `details` leaves unset is the family's own, or version 1.0, release 1, OS "linux".
  int package(const std::string& name, QMPackage details = {});
  /// A package that is recorded as the family's source package.
  int sourcePackage();

  /// Each of these first adds to the package those directories of the path that the family lacks.
  int file(int package, const std::string& path, std::string_view contents = "", mode_t permissions = 0644);
  int link(int package, const std::string& path, const std::string& target);
  /// The directory that is there, if there is one.
  int directory(int package, const std::string& path);

  /// The image /boot/vmlinuz-VERSION and the directory /lib/modules/VERSION/kernel, recorded as one of the family's
  /// kernels. Returns the image's file id.
  int kernel(int package, const std::string& version = "2.6.18");

 private:
  int dentry(int package, const std::string& path, mode_t mode, std::string_view contents);

  Repo* repo_;
  std::string arch_;
  int id_ = -1;
  int distributionID_ = -1;
  std::map<std::string, int> directories_;
  std::string errmsg_;
};
