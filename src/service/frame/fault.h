// The ways in which a request fails. Handlers throw them, and `serve` (request.h) answers with them.
//
// A fault string is the request's prefix and a phrase, which brings its own ": ". Clients show these texts, and each
// operation has its own, down to the blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/schema/fault_detail.h"
#include "service/server/answer.h"

inline constexpr std::string_view kBadRequest = ": Bad request parameter.";
inline constexpr std::string_view kDatabaseError = "Database error (contact your system adminstrator).";

inline Fault badRequest(std::string_view detail) { return clientFault(kBadRequest, detail); }

/// The first of the rows that were looked up by `id`, or a client fault that says that there is none.
template <class Row>
Row firstOrFault(std::vector<Row> rows, std::string_view phrase, std::string_view kind, int id) {
  if (rows.empty()) throw clientFault(phrase, noRecord(kind, id));
  return std::move(rows.front());
}

/// Gathers a sentence for each bad argument, so that one fault names them all. Each sentence ends in a blank.
///
///     Arguments().id(userID, "user").nonEmpty(name, "user name").check();
class Arguments {
 public:
  /// "Invalid KIND ID (ID). " unless it is positive.
  [[nodiscard]] Arguments& id(int id, std::string_view kind);
  /// The same sentence for an id that no record has.
  [[nodiscard]] Arguments& known(bool exists, int id, std::string_view kind);
  /// "Invalid (NULL) WHAT. " if the text is absent.
  [[nodiscard]] Arguments& present(const char* text, std::string_view what);
  /// "Invalid (NULL or empty) WHAT. "
  [[nodiscard]] Arguments& nonEmpty(const char* text, std::string_view what);
  /// The sentence as it is, unless the condition holds.
  [[nodiscard]] Arguments& expect(bool holds, std::string_view sentence);

  /// Throws a client fault if anything was wrong.
  void check(std::string_view phrase = kBadRequest) const;

 private:
  std::string complaints_;
};

// For an argument that is checked on its own. These sentences have no blank at their end.

/// "Invalid KIND ID (ID)." unless it is positive.
void checkId(int id, std::string_view kind);
/// The sentence as it is, unless the condition holds.
void checkArgument(bool holds, std::string_view sentence);

inline bool isEmpty(const char* text) { return !text || !*text; }
