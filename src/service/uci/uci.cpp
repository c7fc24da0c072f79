#include "service/uci/uci.h"

#include "libqmrepo/libqmrepo.h"

namespace {

/// A character that is safe to print passes, even if it is of the reserved set.
std::string findReservedCharacters(const std::string& value) {
  constexpr std::string_view kReserved = R"(/!#^*()_-+=\|:;,.)";
  const std::string printable = libqmrepo_safe_printable_string(value);
  std::string found;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != printable[i] && kReserved.find(value[i]) != std::string_view::npos) found += value[i];
  }
  return found;
}

}  // namespace

void rejectReservedCharacters(const std::string& value, std::string_view field, std::string_view quote) {
  const std::string found = findReservedCharacters(value);
  if (found.empty()) return;
  throw clientFault(" Bad characters",
                    text::cat(' ', field, " contained the reserved character(s) ", quote, found, quote));
}

Fault noMatchFault(const LookupWords& words, int id, std::string_view name, std::string_view reason) {
  const bool hasID = id != -1;
  std::string detail = hasID ? noRecord(words.byID, id) : "";
  if (!name.empty() && (words.mentionsBoth || !hasID)) {
    detail += text::cat("No available ", words.byName, " record exists for name '", name, "'.");
  }
  if (words.givesReason) detail += text::cat("  ", reason);
  return clientFault(text::cat("No matching ", words.noun, '.'), detail);
}

Fault mismatchFault(const Request& request, const LookupWords& words, int id, std::string_view name,
                    std::string_view reason) {
  constexpr std::string_view kMismatch = "Name and ID specified, but they do not match.";
  if (words.givesReason) request.logFailure(kMismatch, reason);
  return clientFault(
      kMismatch, text::cat(words.noun, " id ", id, " and name ", name, " do not refer to the same entry: ", reason));
}
