// A family is one operating-system release for one architecture. Everything else in the catalogue hangs below one.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"
#include "libqmrepo/record/flag_set.h"
#include "libqmrepo/record/record.h"

enum QMFamilyFlag {
  QM_FAMILY_FLAG_HAS_SOURCE = 0,    ///< its source data has been loaded
  QM_FAMILY_FLAG_HAS_PACKAGES = 1,  ///< it can serve standard and lightweight recipes
  QM_FAMILY_FLAG_KEYSTEAD = 2,      ///< it was imported by Keystead, and can serve basic recipes
};

using QMFamilyFlagSet = FlagSet<3>;

/// Found by its id, or by its key: name, version and architecture.
class QMFamily : public StampedRecord<QMFamily> {
 public:
  static inline const std::string FamilyArch32Bit = "i386";
  static inline const std::string FamilyArch64Bit = "x86_64";

  explicit QMFamily(Repo* repo) : StampedRecord(repo) {}
  QMFamily(Repo* repo, int id);
  QMFamily(Repo* repo, std::string name, std::string version, std::string arch);

  static void getAllFamilies(Repo* repo, std::vector<QMFamily>& families);
  static QMDependencyType getObjectType() { return QM_DEP_TYPE_FAMILY; }

  /// Whether a family is stored under this one's key.
  bool exists() const;

  const std::string& getName() const { return name_; }
  const std::string& getOS() const { return os_; }
  const std::string& getVersion() const { return version_; }
  const std::string& getArch() const { return arch_; }
  QMFamilyFlagSet getFlags() const { return flags_; }

  QMFamily& setName(const std::string& name) { return set(name_, name); }
  QMFamily& setOS(const std::string& os) { return set(os_, os); }
  QMFamily& setVersion(const std::string& version) { return set(version_, version); }
  QMFamily& setArch(const std::string& arch) { return set(arch_, arch); }
  QMFamily& setFlags(const QMFamilyFlagSet& flags) { return set(flags_, flags); }

 private:
  friend Record;
  static const RecordType<QMFamily> kType;
  void load();
  void check() const;

  std::string name_;
  std::string os_;
  std::string version_;
  std::string arch_;
  QMFamilyFlagSet flags_;
};
