// A UCI type is the kind of value that a component asks the user for; its validator decides which values will do.
//
// Both are found by id or by name. Unlike most records, a loaded one has to be checked before it can be pushed.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"

enum UCIValidatorType : int { UCI_VALIDATOR_UNKNOWN, UCI_VALIDATOR_REGEX };

/// The name of the placeholder type of a component that was not found.
inline constexpr char UCI_TYPE_INVALID[] = "INVALID";

class UCIValidator : public Record<UCIValidator> {
 public:
  explicit UCIValidator(Repo* repo) : Record(repo) {}
  UCIValidator(Repo* repo, int id);
  UCIValidator(Repo* repo, std::string name);
  /// A new validator. Reads nothing.
  UCIValidator(Repo* repo, std::string name, UCIValidatorType type, std::string data);

  /// Whether the pattern matches anywhere in the value. A pattern that does not compile is a QMRepoException.
  bool isValid(const std::string& value) const;

  /// Whether a validator of this name is stored.
  bool exists() const;
  /// The types that use it no longer load.
  void removeFromDatabase();

  const std::string& getName() const { return name_; }
  UCIValidatorType getType() const { return type_; }
  const std::string& getData() const { return data_; }

  UCIValidator& setName(const std::string& name) { return set(name_, name); }
  UCIValidator& setType(UCIValidatorType type) { return set(type_, type); }
  UCIValidator& setData(const std::string& data) { return set(data_, data); }

 private:
  friend Record;
  static const RecordType<UCIValidator> kType;
  void load();
  void check() const;

  std::string name_;
  UCIValidatorType type_ = UCI_VALIDATOR_UNKNOWN;
  std::string data_;
};

class UCIType : public Record<UCIType> {
 public:
  explicit UCIType(Repo* repo) : Record(repo) {}
  UCIType(Repo* repo, int id);
  UCIType(Repo* repo, std::string name);
  /// A new type, which passes its check only if the validator was loaded or pushed. Reads nothing.
  UCIType(Repo* repo, std::string name, const UCIValidator& validator);

  static void getAllTypes(Repo* repo, std::vector<UCIType>& types);

  /// Whether a type of this name is stored.
  bool exists() const;
  /// The components that use it no longer load.
  void removeFromDatabase();

  const std::string& getName() const { return name_; }
  UCIValidator getValidator() const { return validator_; }

  UCIType& setName(const std::string& name) { return set(name_, name); }
  UCIType& setValidator(const UCIValidator& validator) {
    return set(validator_, validator).set(validation_id_, validator.getID());
  }

 private:
  friend Record;
  static const RecordType<UCIType> kType;
  void load();
  void loadRelated();
  void check() const;

  std::string name_;
  int validation_id_ = -1;
  UCIValidator validator_{repo_};
};
