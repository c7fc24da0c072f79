// The frame of every handler. A handler reads as its steps, and a step that fails throws:
//
//     int qmt__getRolesForUser(soap* context, const char* hmac, int userID, qmt__getRoleInfoResponse& response) {
//       return serve(context, __func__, [&](Request& request) {
//         checkId(userID, "user");
//         request.authorize(hmac, {QMPrivilege::AuthData});
//         const auto roles = request.list<QMRole>(": Failed to get role data.", getRolesForUser, QMUser{.id = userID});
//         request.fill(response.rinfo, roles, toSoapRole);
//       });
//     }
//
// The response arrives zeroed and is sent only if the steps return, so a status is set only where it is not 0.
// A request's texts may be null. users/ and recipes/ are the examples to copy.
#pragma once

#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/permissions.h"
#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/record/loaded.h"
#include "libqmrepo/sqlite/transaction.h"
#include "service/frame/fault.h"
#include "service/frame/identity.h"

struct soap;

/// One class of an update's fields: whether any of them differs from the stored record, and what that takes.
struct Change {
  QMPrivilege::ActionType action;
  bool differs;
};

/// The client faults for a record that breaks a rule. An empty phrase makes that a failure like any other.
struct Objections {
  /// For QMIncompleteException, whose text is the detail.
  std::string incomplete = {};
  /// For QMDuplicateKeyException.
  std::string duplicate = {};
  std::string_view duplicateDetail = {};
};

/// The library's `int function(repo, arguments..., errmsg)` as a function of `(repo, arguments...)` that throws
/// QMRepoException if the result is negative, and returns it otherwise. It keeps a copy of the function, so that it
/// may outlive the argument.
auto throwingErrors(const auto& function) {
  return [function](Repo* repo, auto&&... arguments) {
    std::string errmsg;
    return orThrow(function(repo, arguments..., errmsg), errmsg);
  };
}

class Request {
 public:
  Request(soap* context, std::string_view handlerName);

  /// What fault strings and log lines begin with: the SOAPAction, or the handler's name if there is none.
  const std::string& prefix() const { return prefix_; }
  Repo* repo() const;

  /// Logs the prefix and the phrase.
  void log(std::string_view phrase) const;
  void logIfVerbose(std::string_view phrase) const;
  /// Logs a fault's phrase with what caused it.
  void logFailure(std::string_view phrase, std::string_view reason) const;

  /// Runs steps whose faults and log lines carry another name than the handler's. A SOAPAction still comes first.
  void underName(std::string_view name, const std::function<void()>& steps);

  // The caller

  /// With Blame::Server even a caller who is at fault gets a server fault.
  void identify(const char* hmac, Blame blame = Blame::Client);
  /// Only after `identify`, like all that follows in this section.
  const std::string& user() const { return caller_.value().name; }
  const std::vector<std::string>& groups() const { return caller_.value().groups; }
  /// A few operations waive their checks for the user that the inventory daemon acts as.
  bool isBuiltInOwner() const { return user() == kBuiltInOwner; }

  /// Logs what is missing.
  bool holds(const Actions& actions) const;
  /// Ends the request with 403 unless the caller holds all of the actions.
  void require(const Actions& actions) const;
  /// The usual opening: `identify`, then `require`.
  void authorize(const char* hmac, const Actions& actions);

  /// For an update that sends a record's whole new state: requires the actions of the changes that differ. If none
  /// does, it returns false and the handler is done. `subject` is for the log, such as "recipe 'web'".
  [[nodiscard]] bool requireForChanges(std::initializer_list<Change> changes, std::string_view subject) const;

  /// Whether the record's owner, group and permissions let the caller do that.
  bool may(Access access, const auto& record) const {
    return user() == kAdministrator || permits(record, access, user(), groups());
  }
  /// Ends the request with 403 unless the caller may. `kind` is the log's word for the record.
  void requireAccess(const auto& record, Access access, std::string_view kind) const {
    if (!may(access, record)) deny(access, kind, record.getID());
  }
  /// Logs the refusal and ends the request with 403.
  [[noreturn]] void deny(Access access, std::string_view kind, int id) const;

  /// The records that the caller may read, in their order.
  template <class Record>
  std::vector<Record> readable(std::vector<Record> records) const {
    std::erase_if(records, [this](const Record& record) { return !may(Access::Read, record); });
    return records;
  }

  // The repository. `failed` is the phrase of the server fault that a failure becomes.

  /// Logs the reason, which the client is not told, and returns the fault to throw.
  [[nodiscard]] Fault databaseFault(std::string_view failed, std::string_view reason) const;

  /// Returns what the step returns. For code that throws QMRepoException.
  decltype(auto) attempt(std::string_view failed, const auto& step) const {
    try {
      return step();
    } catch (const QMRepoException& error) {
      throw databaseFault(failed, error.message());
    }
  }

  /// The guard for a request's writes.
  Transaction guard() const { return Transaction(repo()); }

  /// Runs the steps that write under one guard, so that a failure stores none of it, as `attempt` does.
  void writing(std::string_view failed, const auto& steps) const {
    attempt(failed, [&] {
      Transaction transaction = guard();
      steps();
      transaction.commit();
    });
  }

  /// Returns `function(repo, arguments..., errmsg)` unless it is negative. Wrap an overloaded function in a lambda.
  int call(std::string_view failed, const auto& function, auto&&... arguments) const {
    return attempt(failed, [&] { return throwingErrors(function)(repo(), arguments...); });
  }

  /// The rows of `function(repo, arguments..., rows, errmsg)`, in the manner of the library's free functions.
  template <class Row>
  std::vector<Row> list(std::string_view failed, const auto& function, const auto&... arguments) const {
    return listThrowing<Row>(failed, throwingErrors(function), arguments...);
  }

  /// The rows of `function(repo, arguments..., rows)`, which throws QMRepoException, as the record classes do.
  template <class Row>
  std::vector<Row> listThrowing(std::string_view failed, const auto& function, const auto&... arguments) const {
    std::vector<Row> rows;
    attempt(failed, [&] { function(repo(), arguments..., rows); });
    return rows;
  }

  /// The first row of `function(repo, arguments..., rows, errmsg)`, for an answer that can do without it: a failure
  /// counts as no row.
  template <class Row>
  std::optional<Row> firstIfAny(const auto& function, const auto&... arguments) const {
    std::vector<Row> rows;
    std::string ignored;
    if (function(repo(), arguments..., rows, ignored) < 0 || rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }

  /// The record of that id or name; nothing if there is none.
  template <class Record>
  std::optional<Record> find(const auto& key, std::string_view failed) const {
    return attempt(failed, [&]() -> std::optional<Record> {
      try {
        return loaded<Record>(repo(), key);
      } catch (const QMNoMatchException&) {
        return std::nullopt;
      }
    });
  }

  /// A record that the caller names. If there is none, that is a client fault with the phrase `missing`.
  template <class Record>
  Record load(int id, std::string_view kind, std::string_view missing, std::string_view failed) const {
    if (auto record = find<Record>(id, failed)) return std::move(*record);
    throw clientFault(missing, noRecord(kind, id));
  }

  /// A record that has to exist: its absence is a failure like any other.
  template <class Record>
  Record load(const auto& key, std::string_view failed) const {
    return attempt(failed, [&] { return loaded<Record>(repo(), key); });
  }

  /// Makes the caller the last one to have changed the record.
  void stamp(auto& record, std::time_t when = std::time(nullptr)) const {
    record.setLastModifiedBy(user()).setLastModifiedDate(when);
  }

  /// Checks the record and writes it.
  void store(auto& record, std::string_view failed, const Objections& objections = {}) const {
    attempt(failed, [&] {
      try {
        record.checkInvariants();
        record.pushToDatabase();
      } catch (const QMIncompleteException& error) {
        if (objections.incomplete.empty()) throw;
        throw clientFault(objections.incomplete, error.message());
      } catch (const QMDuplicateKeyException&) {
        if (objections.duplicate.empty()) throw;
        throw clientFault(objections.duplicate, objections.duplicateDetail);
      }
    });
  }

  QMFolderType activeFolder() const;
  /// A folder that the caller names, with the usual phrases.
  QMFolderType folder(int id) const;

  /// Adds an entry of the caller's to the audit trail.
  void audit(std::string type, std::string desc, int object, std::string newval) const;

  // The response, whose memory lives until it has been sent

  char* copy(std::string_view text) const;

  /// `count` zeroed items; null for none. `what` names them in the fault that a lack of memory gives.
  template <class Item>
  Item* allocate(std::size_t count = 1, std::string_view what = "the response") const {
    static_assert(std::is_trivially_destructible_v<Item>);
    auto* items = static_cast<Item*>(allocateBytes(count * sizeof(Item), what));
    std::uninitialized_value_construct_n(items, count);
    return items;
  }

  /// Makes a list of the schema hold the rows, each turned into its item by `convert(request, row, item)`.
  void fill(auto& list, const auto& rows, const auto& convert, std::string_view what = "the response") const {
    auto*& items = itemsOf(list);
    items = allocate<std::remove_reference_t<decltype(*items)>>(std::size(rows), what);
    list.__size = 0;
    for (const auto& row : rows) convert(*this, row, items[list.__size++]);
  }

  /// For lists of numbers and of texts.
  void fill(auto& list, const auto& values) const {
    fill(list, values, []<class Item>(const Request& request, const auto& value, Item& item) {
      if constexpr (std::is_pointer_v<Item>) {
        item = request.copy(value);
      } else {
        item = value;
      }
    });
  }

 private:
  static auto*& itemsOf(auto& list) {
    if constexpr (requires { list.__ptr; }) {
      return list.__ptr;
    } else {
      return list.item;
    }
  }

  void* allocateBytes(std::size_t size, std::string_view what) const;

  soap* context_;
  std::string prefix_;
  std::optional<Caller> caller_;
};

/// Runs a handler's steps, and turns whatever they throw into the status that the dispatcher expects.
int serve(soap* context, std::string_view handlerName, const std::function<void(Request&)>& steps);
