/*
 * Joins, splits and checks stack specifications and cuts lists into words, with the results going
 * into the caller's strings; an input that does not fit leaves them as they were.
 */
#include "common/vocabulary/stackdefs.h"

#include <algorithm>
#include <iterator>

#include "common/text.h"

void joinStackSpecification(std::string_view instruction, std::string_view data, std::string& spec) {
  if (!instruction.empty() && !data.empty()) spec = text::cat(instruction, StackSeparator, data);
}

void splitStackSpecification(const std::string& spec, std::string& instruction, std::string& data) {
  const auto separator = spec.find(StackSeparator);
  if (separator == std::string::npos) return;
  instruction = spec.substr(0, separator);
  // Later separators belong to the data: "addPathname:a:b" gives "addPathname" and "a:b".
  data = spec.substr(separator + 1);
}

bool isValidStackSpecification(const std::string& spec) {
  std::string instruction;
  std::string data;
  splitStackSpecification(spec, instruction, data);
  // Without a separator the data is still empty from its declaration, so such a text is refused.
  return !data.empty() && std::ranges::find(kStackKeywords, instruction) != kStackKeywords.end();
}

void splitList(std::string_view list, std::vector<std::string>& words) {
  std::ranges::move(text::words(list, text::cat(ListSeparator, ' ')), std::back_inserter(words));
}
