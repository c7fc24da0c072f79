#include "winharvest/options.h"

#include <algorithm>

#include "common/text.h"

namespace {

struct Option {
  std::string_view name;
  std::string_view shortName;
  std::string OptionData::*value = nullptr;
  bool OptionData::*flag = nullptr;
};

constexpr Option kOptions[] = {
    {"mediadir", "m", &OptionData::mediaDirectory},
    {"pkgdir", "p", &OptionData::packageDirectory},
    {"skip-translation", "", nullptr, &OptionData::skipTranslation},
    {"genrepfile", "", nullptr, &OptionData::generateRepFile},
    {"repfile", "", &OptionData::repFile},
    {"dirsfile", "", &OptionData::dirsFile},
    {"infdir", "i", &OptionData::infDirectory},
    {"secpol", "s", &OptionData::securityPolicy},
    {"out", "o", &OptionData::outputFile},
    {"repoget", "r", &OptionData::repogetPath},
    {"msi", "", &OptionData::msiPath},
    {"verbose", "v", nullptr, &OptionData::verbose},
    {"update", "u", nullptr, &OptionData::update},
    {"transform", "t", &OptionData::transformPath},
    {"arch", "a", &OptionData::architecture},
    {"liveImport", "l", nullptr, &OptionData::liveImport},
    {"bootPackage", "b", nullptr, &OptionData::bootPackage},
    {"dotnetPackage", "d", nullptr, &OptionData::dotnetPackage},
    {"ocinfdir", "oc", &OptionData::ocInfDirectory},
};

/// Either name, after one dash or two, in any case.
const Option* ParseOption(std::string_view word) {
  if (!word.starts_with('-')) return nullptr;
  word.remove_prefix(word.starts_with("--") ? 2 : 1);
  const Option* option = std::ranges::find_if(kOptions, [&](const Option& candidate) {
    return text::equalsIgnoringCase(word, candidate.name) || text::equalsIgnoringCase(word, candidate.shortName);
  });
  return word.empty() || option == std::end(kOptions) ? nullptr : option;
}

bool isComplete(const OptionData& options) {
  const auto given = [](const auto&... values) { return (... && !values.empty()); };
  return (given(options.mediaDirectory, options.packageDirectory) &&
          (!options.generateRepFile || given(options.outputFile))) ||
         given(options.infDirectory) || given(options.ocInfDirectory) ||
         given(options.repogetPath, options.outputFile) || given(options.securityPolicy) ||
         given(options.msiPath, options.packageDirectory) || given(options.transformPath);
}

}  // namespace

std::optional<OptionData> FParseOptions(const std::vector<std::string>& words) {
  OptionData options;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Option* option = ParseOption(words[i]);
    if (!option) break;
    if (option->flag) {
      options.*option->flag = true;
    } else {
      options.*option->value = ++i < words.size() ? words[i] : "";
    }
  }
  if (options.mediaDirectory.ends_with('/')) options.mediaDirectory.pop_back();
  if (text::equalsIgnoringCase(options.architecture, "x86_64")) options.architecture = "AMD64";
  return isComplete(options) ? std::optional(options) : std::nullopt;
}
