/*
 * Compares the settings of two jobs that are flagged unsafe and reports by exit status whether
 * they are the same. jobtunecheck loads both lists and hands them to Comparison, which drops the
 * other settings and then checks that each list is contained in the other. With the verbose
 * option, explain prints each step.
 */
#include "tools/jobtunecheck/jobtunecheck.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "libqmrepo/settings/settings.h"
#include "toolkit/repository_tool.h"

namespace {

using Settings = std::vector<QMSetting2>;

// Hides secure values in the output only; the comparison still uses the real ones. The view points
// into the setting, which must outlive it.
std::string_view shownValue(const QMSetting2& setting) {
  if (setting.flags.isSet(QM_SF_SECURE)) return "********";
  return setting.targetcontents;
}

class Comparison {
 public:
  explicit Comparison(bool verbose) : verbose_(verbose) {}

  void explain(const auto&... pieces) const {
    if (verbose_) std::cout << text::cat(pieces..., '\n');
  }

  // Takes copies, since filtering changes them. Two empty sets agree, while one empty set against
  // a filled one does not.
  bool agree(Settings a, Settings b) const {
    keepUnsafe(a, 'A');
    keepUnsafe(b, 'B');
    if (a.empty() || b.empty()) {
      const bool none = a.empty() && b.empty();
      explain(none ? "No" : "Missing", " unsafe settings found");
      return none;
    }
    // Both directions are needed: {x=1} is contained in {x=1, y=2}, but not the reverse. Order and
    // repeats do not count, so {x=1, x=1} agrees with {x=1}.
    return isContained(a, b) && isContained(b, a);
  }

 private:
  void keepUnsafe(Settings& settings, char label) const {
    std::erase_if(settings, [](const QMSetting2& setting) { return !setting.flags.isSet(QM_SF_UNSAFE); });
    for (const QMSetting2& setting : settings) {
      explain("Saving Set ", label, ':', setting.jobid, ' ', setting.key, ' ', shownValue(setting));
    }
  }

  bool isContained(const Settings& some, const Settings& others) const {
    explain("Comparing Sets");
    // Stops at the first setting without a match, so verbose output may not show every difference.
    return std::ranges::all_of(some, [&](const QMSetting2& setting) { return isAmong(setting, others); });
  }

  /// A key can have several values, so key and value are looked for together.
  bool isAmong(const QMSetting2& setting, const Settings& others) const {
    const auto sameKey = [&](const QMSetting2& other) { return other.key == setting.key; };
    const auto match = std::ranges::find_if(others, [&](const QMSetting2& other) {
      return sameKey(other) && other.targetcontents == setting.targetcontents;
    });
    if (match != others.end()) {
      for (const QMSetting2* each : {&setting, &*match}) explain("Keys ", each->key, " matches ", shownValue(*each));
    } else if (std::ranges::any_of(others, sameKey)) {
      // The key exists on the other side, but with none of its values equal to this one.
      explain("Keys ", setting.key, " do not match");
    } else {
      explain("Key ", setting.key, "is not in the other set");
    }
    return match != others.end();
  }

  bool verbose_;
};

}  // namespace

int jobtunecheck(int argc, char** argv) {
  OptionData options;
  int jobA = -1;
  int jobB = -1;
  options.parseCommandLine(
      argc, argv,
      {{
          {"joba-id", "a", "First Job ID", "First Job Id", option::positiveInteger(jobA), OptionUse::Required},
          {"jobb-id", "b", "Second Job Id", "Second Job Ide", option::positiveInteger(jobB), OptionUse::Required},
          options.dbOption(),
          options.verboseOption(),
      }});
  const auto repo = openRepository(options);

  Settings a;
  Settings b;
  // If either job's settings cannot be loaded, the status is the same as for a disagreement.
  if (std::string errmsg; getSetVariableSettings2ForJob(repo.get(), jobA, a, errmsg) < 0 ||
                          getSetVariableSettings2ForJob(repo.get(), jobB, b, errmsg) < 0) {
    return EXIT_FAILURE;
  }
  const Comparison comparison(options.verbose);
  comparison.explain("Comparing cache settings for ", jobA, " and ", jobB);
  return comparison.agree(std::move(a), std::move(b)) ? EXIT_SUCCESS : EXIT_FAILURE;
}
