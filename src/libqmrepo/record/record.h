// The life of a record: an object that stands for one row, and reads and writes it through a borrowed Repo.
//
//     QMFamily family(repo, "CentOS", "5.4", "i386");  // loads, and never throws a QMRepoException
//     if (!family.isUpToDate()) {                      // getFromDatabase() would throw the reason
//       family.setOS("CENTOS5.4").checkInvariants();
//       family.pushToDatabase();                       // refused if anything was set since the check
//     }
//
// A record class derives from Record<itself>, names Record its friend, and gives it
//
//     static const RecordType<Self> kType;  its table, statements and words
//     explicit Self(Repo*);                 a blank record
//     void load();                          finds the row, as a rule with loadOnly or loadFirst
//     void check() const;                   throws if an invariant is broken; not needed if the class has none
//     void loadRelated();                   optional: reads what the row refers to, also for each record of a list
//     void store();                         optional: what a push does around writeRow
//
// catalogue/families.cpp is the example to copy.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/record/table.h"
#include "libqmrepo/record/where.h"

/// Which ids make a record count as stored, so that a push updates it.
enum class Stored { AboveZero, UnlessMinusOne };

/// All that differs between record classes in words alone. Clients see these texts, so each class keeps its own.
template <class Self>
struct RecordType {
  struct Statements {
    QMLibqmStmtId load;
    QMLibqmStmtId insert = {};
    QMLibqmStmtId update = {};
  };

  /// A failure reads: prefix, ": ", text.
  struct Loading {
    std::string_view prefix;
    std::string_view noMatch = {};
    std::string_view ambiguous = {};        ///< two rows, because id and key disagree
    std::string_view multiple = {};         ///< two rows with one key
    std::string_view statementPrefix = {};  ///< in place of `prefix` when the statement fails
    bool countsAsCheck = true;              ///< a loaded record can be pushed as it is
  };

  /// A failure reads: "pushToDatabase: ", text.
  struct Pushing {
    std::string_view unchecked = "Invariants not checked.";  ///< empty if no check is needed
    std::string_view statementPrefix = "pushToDatabase";     ///< all that precedes a failed statement's text
    std::string_view noNewID = {};
    std::string_view constrained = {};  ///< if given, a violated constraint is a QMInvalidKeyException
  };

  Table<Self> table;
  Statements statements;
  Loading loading;
  Pushing pushing = {};
  Stored stored = Stored::AboveZero;
};

template <class Self>
class Record {
 public:
  int getID() const { return id_; }
  /// Whether the record was loaded or pushed, and not changed since.
  bool isUpToDate() const { return up_to_date_; }

  Self& setID(int id) { return set(id_, id); }
  /// The next push inserts a new row.
  Self& setNew() { return setID(-1); }

  void getFromDatabase() {
    up_to_date_ = false;
    self().load();
    finishLoading();
  }

  void checkInvariants() {
    invariant_ok_ = false;
    self().check();
    invariant_ok_ = true;
  }

  /// Inserts the record, which gives it its id, or updates its row. Updating a row that is gone is no failure.
  void pushToDatabase() {
    up_to_date_ = false;
    const std::string_view unchecked = Self::kType.pushing.unchecked;
    if (!invariant_ok_ && !unchecked.empty()) throw QMIncompleteException(pushFailure(unchecked));
    self().store();
    up_to_date_ = true;
  }

 protected:
  explicit Record(Repo* repo, int id = -1) : repo_(repo), id_(id) {}

  bool isStored() const { return Self::kType.stored == Stored::AboveZero ? id_ > 0 : id_ != -1; }

  /// Every setter: the record no longer equals its row, and has to be checked again.
  template <class Field>
  Self& set(Field& field, std::type_identity_t<Field> value) {
    field = std::move(value);
    invariant_ok_ = up_to_date_ = false;
    return self();
  }

  // Loading

  /// For constructors: a failure shows only in isUpToDate.
  void tryLoad() {
    try {
      getFromDatabase();
    } catch (const QMRepoException&) {
      up_to_date_ = false;
    }
  }

  /// Whether there was a row to load. Every other failure is thrown.
  bool loadIfStored() {
    try {
      getFromDatabase();
      return true;
    } catch (const QMNoMatchException&) {
      return false;
    }
  }

  /// The matching rows in id order, as records that do not count as loaded.
  std::vector<Self> find(const Where& where) const {
    const auto& words = Self::kType.loading;
    const std::string_view prefix = words.statementPrefix.empty() ? words.prefix : words.statementPrefix;
    std::vector<Self> rows;
    Self::kType.table.select({repo_, text::cat(prefix, ": ")}, Self::kType.statements.load, where, rows, Self(repo_));
    return rows;
  }

  /// Becomes the first matching row.
  template <class NoMatch = QMNoMatchException>
  void loadFirst(const Where& where, std::string_view noMatch = Self::kType.loading.noMatch) {
    std::vector<Self> rows = find(where);
    if (rows.empty()) throw NoMatch(loadFailure(noMatch));
    self() = std::move(rows.front());
  }

  /// Becomes the one matching row. When there are several, `disagrees(first)` tells whether that is the caller's
  /// fault, who gave an id and a key of different rows, or the repository's.
  void loadOnly(const Where& where, const auto& disagrees, std::string_view noMatch = Self::kType.loading.noMatch) {
    std::vector<Self> rows = find(where);
    if (rows.empty()) throw QMNoMatchException(loadFailure(noMatch));
    if (rows.size() > 1) {
      if (disagrees(rows.front())) throw QMAmbiguousException(loadFailure(Self::kType.loading.ambiguous));
      throw QMRepoException(loadFailure(Self::kType.loading.multiple));
    }
    self() = std::move(rows.front());
  }

  /// The usual `disagrees`: both an id and a value of the key were given, and the row does not have both.
  auto idAndKeyDisagree(std::string Self::*key) const {
    return [this, key](const Self& row) {
      const std::string& given = static_cast<const Self&>(*this).*key;
      return isStored() && !given.empty() && (row.getID() != id_ || row.*key != given);
    };
  }

  /// Whether a part of the key was given, and the row has another.
  static bool contradicts(std::string_view given, std::string_view found) { return !given.empty() && given != found; }

  /// Appends the matching records, loaded, in id order.
  static void list(Repo* repo, std::string_view operation, typename Table<Self>::Slot slot, const Where& where,
                   std::vector<Self>& records) {
    const std::size_t first = records.size();
    Self::kType.table.select({repo, text::cat(operation, ": ")}, slot, where, records, Self(repo));
    for (std::size_t i = first; i < records.size(); ++i) records[i].finishLoading();
  }

  /// Whether any row matches.
  bool anyRow(std::string_view operation, typename Table<Self>::Slot slot, const Where& where) const {
    return Self::kType.table.any({repo_, text::cat(operation, ": ")}, slot, where);
  }

  void loadRelated() {}

  static std::string loadFailure(std::string_view what) { return text::cat(Self::kType.loading.prefix, ": ", what); }

  // Checking

  template <class Failure = QMIncompleteException>
  static void demand(bool holds, std::string_view message) {
    if (!holds) throw Failure(std::string(message));
  }

  /// No other row may match.
  void demandUnique(Where key, std::string_view message) const {
    key.add(Self::kType.table.sql().key + " != ?", id_);
    demand<QMDuplicateKeyException>(!anyRow("checkInvariants", {}, key), message);
  }

  // Writing

  void store() { writeRow(); }

  void writeRow() {
    const RecordType<Self>& type = Self::kType;
    const QuerySite site(repo_, std::string(type.pushing.statementPrefix));
    Query write = isStored() ? type.table.updating(site, type.statements.update, self())
                             : type.table.inserting(site, type.statements.insert, self());
    if (type.pushing.constrained.empty()) {
      write.execute();
    } else if (!write.executeUnlessConstrained()) {
      throw QMInvalidKeyException(pushFailure(type.pushing.constrained));
    }
    if (isStored()) return;
    id_ = write.row().getLastRowID();
    if (!libqmrepoValidRecordId(id_)) throw QMRepoException(pushFailure(type.pushing.noNewID));
  }

  /// For removeFromDatabase: deletes the row, which leaves a new record.
  void removeRow(QMLibqmStmtId statement) {
    query({repo_, "removeFromDatabase: "}, statement, Self::kType.table.sql().remove, id_).execute();
    setNew();
  }

  static std::string pushFailure(std::string_view what) { return text::cat("pushToDatabase: ", what); }

  Repo* repo_;
  int id_;

 private:
  Self& self() { return static_cast<Self&>(*this); }

  void finishLoading() {
    self().loadRelated();
    invariant_ok_ = Self::kType.loading.countsAsCheck;
    up_to_date_ = true;
  }

  bool invariant_ok_ = false;
  bool up_to_date_ = false;
};

/// A record that tells who changed it last, and when. Callers set both; a push stamps nothing.
template <class Self>
class StampedRecord : public Record<Self> {
 public:
  const std::string& getLastModifiedBy() const { return lmb_; }
  std::time_t getLastModifiedDate() const { return lmd_; }

  Self& setLastModifiedBy(const std::string& user) { return this->set(lmb_, user); }
  Self& setLastModifiedDate(std::time_t date) { return this->set(lmd_, date); }

 protected:
  using Record<Self>::Record;

  std::string lmb_;
  std::time_t lmd_ = 0;
};
