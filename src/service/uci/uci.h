// What the UCI handlers share. Unlike the others they ask for no privilege, blame the server for a caller who cannot be
// identified, and often tell the client the repository's own reason.
#pragma once

#include <string>
#include <string_view>

#include "libqmrepo/uci/components.h"
#include "libqmrepo/uci/tables.h"
#include "service/frame/told_reasons.h"
#include "serviceStub.h"

inline constexpr std::string_view kUciType = "UCI type";
inline constexpr std::string_view kUciComponent = "UCI component";
inline constexpr std::string_view kUciTable = "UCI table";

void toSoapUciComponent(const Request& request, const UCIComponent& component, t__UciComponent& item);
/// Reads the table's members, and so may throw QMRepoException.
void toSoapUciTable(const Request& request, const UCITable& table, t__UciTable& item);

/// A bad request unless the id is positive.
inline void checkRecordID(int id, std::string_view kind) { checkArgument(id > 0, noRecord(kind, id)); }

/// A client fault if the value has reserved characters. They follow the field's name in the detail, between quotes.
void rejectReservedCharacters(const std::string& value, std::string_view field, std::string_view quote = {});

/// " Could not load NOUN." with the reason, if the record cannot be read.
template <class Record>
Record loadOrExplain(const Request& request, int id, std::string_view noun) {
  return blamingClient(text::cat(" Could not load ", noun, '.'), [&] { return loaded<Record>(request.repo(), id); });
}

/// " Invalid ROLE ID." if the record cannot be read, for whatever reason.
template <class Record>
Record loadOrReject(const Request& request, int id, std::string_view role, std::string_view kind) {
  Record record(request.repo(), id);
  if (!record.isUpToDate()) throw clientFault(text::cat(" Invalid ", role, " ID."), noRecord(kind, id));
  return record;
}

/// How a lookup by id or name words its faults.
struct LookupWords {
  std::string_view noun;
  /// What has no record, in the sentence about the id and in that about the name.
  std::string_view byID;
  std::string_view byName;
  /// Whether a name that was not found is mentioned even along with an id.
  bool mentionsBoth;
  /// Whether the repository's reason is sent for a miss, and logged for a mismatch.
  bool givesReason;
};

Fault noMatchFault(const LookupWords& words, int id, std::string_view name, std::string_view reason);
Fault mismatchFault(const Request& request, const LookupWords& words, int id, std::string_view name,
                    std::string_view reason);

/// Identifies the caller, and finds the record by its id, its name or both. An id of -1 is none.
template <class Record>
Record lookUp(Request& request, const char* hmac, int id, std::string_view name, const LookupWords& words) {
  checkArgument(id > 0 || !name.empty(), "Neither name nor id specified.");
  request.identify(hmac, Blame::Server);
  return request.attempt(text::cat(": Failed to get existing ", words.noun, '.'), [&] {
    try {
      Record record(request.repo(), id);
      record.setName(std::string(name)).getFromDatabase();
      return record;
    } catch (const QMNoMatchException& error) {
      throw noMatchFault(words, id, name, error.message());
    } catch (const QMAmbiguousException& error) {
      throw mismatchFault(request, words, id, name, error.message());
    }
  });
}
