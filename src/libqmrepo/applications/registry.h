// Windows registry keys, and the files that provide and use them. From these the files that a program needs beside
// its libraries are found.
//
// Keys are stored, and looked up, in lower case. Failures are thrown as QMRepoException, and lists are appended to.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libqmrepo/files/file_records.h"

class Repo;

enum class RegistryRole { Provider, User };

template <RegistryRole>
class QMRegistryLink;
using QMRegistryProvider = QMRegistryLink<RegistryRole::Provider>;
using QMRegistryUser = QMRegistryLink<RegistryRole::User>;

class QMRegistryEntry {
 public:
  explicit QMRegistryEntry(std::string path) : registry_path_(std::move(path)) {}

  const std::string& getPath() const { return registry_path_; }
  int getId() const { return id_; }
  /// Whether the last `validate` found the key.
  bool isValid() const { return is_valid_; }

  /// Lowers the path and looks its id up.
  void validate(Repo* repo);
  /// Stores the key unless it is stored already.
  void updateDatabase(Repo* repo);

  void getProviders(Repo* repo, int family_id, std::vector<QMRegistryProvider>& providers) const;
  void getUsers(Repo* repo, int family_id, std::vector<QMRegistryUser>& users) const;

 private:
  std::string registry_path_;
  int id_ = -1;
  bool is_valid_ = false;
};

/// A file's part in a key.
template <RegistryRole role>
class QMRegistryLink {
 public:
  QMRegistryLink(QMRegistryEntry registry, QMFileInfo file)
      : registry_(std::move(registry)), file_info_(std::move(file)) {}

  int getId() const { return id_; }
  const QMRegistryEntry& getRegistryEntry() const { return registry_; }
  const std::string& getRegistryPath() const { return registry_.getPath(); }
  const QMFileInfo& getFileInfo() const { return file_info_; }
  const std::string& getPathname() const { return file_info_.pathname; }
  /// Whether the last `validate` found the link.
  bool isValid() const { return is_valid_; }

  void validate(Repo* repo);
  /// Stores the key and the link, each unless it is stored already.
  void updateDatabase(Repo* repo);

 private:
  QMRegistryEntry registry_;
  QMFileInfo file_info_;
  bool is_valid_ = false;
  int id_ = -1;
};

/// The entries are not validated.
void getRegUsesList(Repo* repo, const QMFileInfo& fi, std::vector<QMRegistryEntry>& entries);
void getRegProvidesList(Repo* repo, const QMFileInfo& fi, std::vector<QMRegistryEntry>& entries);

/// The files of the target's family that provide a key which it uses, each once. It may be one of them.
void getRegBlueprintFiles(Repo* repo, const QMFileInfo& target, std::vector<QMFileInfo>& depend_vec);
