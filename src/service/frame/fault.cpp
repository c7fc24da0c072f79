#include "service/frame/fault.h"

#include "common/text.h"

namespace {

std::string invalidId(int id, std::string_view kind) { return text::cat("Invalid ", kind, " ID (", id, ")."); }

}  // namespace

Arguments& Arguments::id(int id, std::string_view kind) { return known(id > 0, id, kind); }

Arguments& Arguments::known(bool exists, int id, std::string_view kind) {
  return expect(exists, invalidId(id, kind) + ' ');
}

Arguments& Arguments::present(const char* text, std::string_view what) {
  return expect(text != nullptr, text::cat("Invalid (NULL) ", what, ". "));
}

Arguments& Arguments::nonEmpty(const char* text, std::string_view what) {
  return expect(!isEmpty(text), text::cat("Invalid (NULL or empty) ", what, ". "));
}

Arguments& Arguments::expect(bool holds, std::string_view sentence) {
  if (!holds) complaints_ += sentence;
  return *this;
}

void Arguments::check(std::string_view phrase) const {
  if (!complaints_.empty()) throw clientFault(phrase, complaints_);
}

void checkId(int id, std::string_view kind) { checkArgument(id > 0, invalidId(id, kind)); }

void checkArgument(bool holds, std::string_view sentence) {
  if (!holds) throw badRequest(sentence);
}
