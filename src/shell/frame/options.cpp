#include "shell/frame/options.h"

#include <Poco/String.h>
#include <Poco/Util/OptionException.h>

#include <algorithm>
#include <set>

#include "common/options/attached_option_processor.h"
#include "common/text.h"
#include "libqmcgen/safe_string.h"

namespace {

/// Poco calls a name ambiguous at the second option that begins with it, even if a later one has exactly that name.
/// So the shorter names go first, which leaves it to us to find the first required option that is missing.
Poco::Util::OptionSet toOptionSet(std::vector<OptionSyntax> options) {
  std::ranges::stable_sort(options, {}, [](const OptionSyntax& option) { return option.name.size(); });
  Poco::Util::OptionSet set;
  for (const OptionSyntax& syntax : options) {
    Poco::Util::Option option(syntax.name, syntax.shortName);
    if (syntax.value != OptionSyntax::Value::None) {
      option.argument(syntax.valueName.empty() ? syntax.description : syntax.valueName,
                      syntax.value == OptionSyntax::Value::Required);
    }
    set.addOption(option.repeatable(syntax.repeatable));
  }
  return set;
}

/// Refuses a long option whose name, as typed, is that of an option of another command only.
void refuseNameFromElsewhere(const std::string& word, const std::vector<std::string>& elsewhere) {
  if (!word.starts_with("--")) return;
  const std::string_view option = std::string_view(word).substr(2);
  const std::string typed(option.substr(0, option.find_first_of(":=")));
  // Poco compares names without regard to case.
  if (std::ranges::any_of(elsewhere, [&](const std::string& name) { return Poco::icompare(name, typed) == 0; })) {
    throw Poco::Util::UnknownOptionException(word.substr(2));
  }
}

std::string_view whyNoOption(std::string_view word) {
  if (word.empty()) return "It is empty!";
  if (word.size() <= 2) return "It is too small to be --<something>!";
  return R"(It does not start with "--".)";
}

}  // namespace

void OptionArgument::refuse(std::string_view refusal) const {
  const std::string named = text::replaceAll(refusal, "{option}", option);
  throw Poco::Util::InvalidArgumentException(text::replaceAll(named, "{text}", text));
}

std::string NonEmptyText::operator()(const OptionArgument& argument) const {
  if (argument.text.empty()) argument.refuse(ifEmpty);
  return argument.text;
}

std::int32_t Number::operator()(const OptionArgument& argument) const {
  long number = 0;
  if (safe_strtol(argument.text.c_str(), nullptr, base, &number) != 0 || !std::in_range<std::int32_t>(number)) {
    argument.refuse(ifNotNumeric);
  }
  if (number < least || number > most) {
    argument.refuse(text::replaceAll(number < least ? ifLess : ifMore, "{number}", std::to_string(number)));
  }
  return static_cast<std::int32_t>(number);
}

Number positiveId(std::string_view kind) {
  return {.least = 1, .ifLess = text::cat("The value {number} is not a valid ", kind, '.')};
}

Number positiveIdAsTyped(std::string_view kind) {
  return {.least = 1, .ifLess = text::cat("--{option} option not a valid ", kind, " ({text})")};
}

Number octalPermission(std::string ifLess, std::string ifMore) {
  return {.base = 8, .least = 0600, .ifLess = std::move(ifLess), .most = 0777, .ifMore = std::move(ifMore)};
}

void processOptions(const std::vector<OptionSyntax>& options, const std::vector<std::string>& words,
                    const std::function<void(std::size_t, const OptionArgument&)>& accept,
                    const std::vector<std::string>& elsewhere) {
  const Poco::Util::OptionSet set = toOptionSet(options);
  AttachedOptionProcessor processor(set);
  std::set<std::string> seen;
  for (const std::string& word : words) {
    OptionArgument given;
    refuseNameFromElsewhere(word, elsewhere);
    if (!processor.process(word, given.option, given.text)) {
      throw Poco::Util::InvalidArgumentException(
          text::cat('"', word, "\" is not a valid option.  ", whyNoOption(word)));
    }
    const auto option = std::ranges::find(options, given.option, &OptionSyntax::name);
    if (option == options.end()) throw Poco::Util::UnknownOptionException(given.option);
    accept(option - options.begin(), given);
    seen.insert(given.option);
  }
  for (const OptionSyntax& option : options) {
    if (option.required && !seen.contains(option.name)) throw Poco::Util::MissingOptionException(option.name);
  }
}
