// A package's category: a name that groups, such as "Drivers", and a type within the group, such as "Storage".
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"

/// Found by its id, or by its name and type.
class QMCategory : public Record<QMCategory> {
 public:
  explicit QMCategory(Repo* repo) : Record(repo) {}
  QMCategory() : QMCategory(nullptr) {}
  QMCategory(Repo* repo, int id);
  QMCategory(Repo* repo, std::string name, std::string type);

  static void getAllNames(Repo* repo, std::vector<std::string>& categories);
  static void getTypes(Repo* repo, std::vector<std::string>& types, const std::string& name);

  /// Whether a category is stored with this one's name and type.
  bool exists() const;

  const std::string& getName() const { return name_; }
  const std::string& getType() const { return type_; }

  QMCategory& setName(const std::string& name) { return set(name_, name); }
  QMCategory& setType(const std::string& type) { return set(type_, type); }

 private:
  friend Record;
  static const RecordType<QMCategory> kType;
  void load();
  void check() const;

  std::string name_;
  std::string type_;
};
