#include "shell/settings/printer.h"

#include <algorithm>
#include <iostream>
#include <tuple>

namespace QmshSettings {
namespace {

// ---- Orders ----

/// A record as the apply order reads it.
struct Applied {
  const SettingRecord& setting;

  std::string_view typeName() const { return setting.type; }
  std::string_view targetName() const { return setting.targetname; }
  int scopeMachine() const { return setting.scopemachine; }
  int scopeVirtualRack() const { return setting.scopevirtualrack; }
  int scopeFamily() const { return setting.scopefamily; }
  int rankValue() const { return setting.rankvalue; }
  std::string_view lastModifiedBy() const { return setting.lmb; }
  int recordId() const { return setting.id; }
};

bool compareSettingsByApply(const SettingRecord& a, const SettingRecord& b) {
  return settingsApplySort::applySettingsSort(Applied{a}, Applied{b});
}

/// By the text, and then the older, the higher rank and the smaller id first.
template <std::string SettingRecord::*text>
bool compareSettingsBy(const SettingRecord& a, const SettingRecord& b) {
  return std::tie(a.*text, a.lmd, b.rankvalue, a.id) < std::tie(b.*text, b.lmd, a.rankvalue, b.id);
}

constexpr auto compareSettingsByKey = compareSettingsBy<&SettingRecord::key>;
constexpr auto compareSettingsByTarget = compareSettingsBy<&SettingRecord::targetname>;

// ---- Layouts ----

/// Stands for every secret, so that it tells nothing of the length either.
constexpr char kMask[] = "********";

std::string_view actionTypeAbbreviation(std::string_view type) {
  if (type == SetVariable) return "SV";
  if (type == AppendToFile) return "ATF";
  if (type == WriteToFile) return "WTF";
  return "??";
}

void printAsIf(const SettingRecord& setting) {
  printLine(padded(setting.key, -22), ' ', padded(actionTypeAbbreviation(setting.type), -4), ' ',
            padded(setting.targetname, -22), ' ', setting.isSecure ? kMask : setting.targetcontents);
}

/// A value of several lines begins on a line of its own.
std::string shortValue(const SettingRecord& setting, const Setting2OptionData& options) {
  if (setting.isSecure) return kMask;
  const std::string& contents = setting.targetcontents;
  const bool ownLine = !options.dense && contents.find('\n') != std::string::npos;
  const bool cut = std::ssize(contents) > options.contentLength;
  return text::cat(ownLine ? "\n" : "", contents.substr(0, options.contentLength), cut ? "[...]" : "");
}

constexpr char kFieldIndent[] = "            ";

/// Prints a labelled value, on a line of its own unless the listing is dense.
struct FieldPrinter {
  bool dense;

  void operator()(std::string_view label, const std::string& value) const {
    if (dense) {
      std::cout << ' ' << label << ": " << value;
    } else {
      printLine(kFieldIndent, padded(label, -36), " : ", value);
    }
  }
  void operator()(std::string_view label, int number) const { (*this)(label, padded(number, dense ? 0 : 8)); }
  void operator()(std::string_view prefix, const PermissionDigits& digits) const {
    (*this)(text::cat(prefix, "user permission"), digits.user);
    (*this)(text::cat(prefix, "group permission"), digits.group);
    (*this)(text::cat(prefix, "other permission"), digits.other);
  }
};

void printAllFields(const SettingRecord& setting, const FieldPrinter& field) {
  field("", setting.perm);
  field("type id", setting.actiontypeid);
  field("rank name", setting.rankname);
  field("rank id", setting.rankid);
  field("rank value", setting.rankvalue);
  field("scope family", setting.scopefamily);
  field("scope machine", setting.scopemachine);
  field("scope virtual rack", setting.scopevirtualrack);
  field("flags", setting.flags);
  field("recipe id", setting.recipeid);
  field("job id", setting.jobid);
  field("user", setting.user);
  field("group", setting.group);
  field("content dentry id", setting.targetfileid);
  if (setting.type == WriteToFile) {
    field("file user id", setting.fileuid);
    field("file group id", setting.filegid);
    field("file ", setting.fileperm);
  }
  field("folder", setting.folder);
  field("set by", setting.lmb);
  if (!setting.relativekey.empty()) field("relative key", setting.relativekey);
  printLine(kFieldIndent, "updated ", ctimeText(setting.lmd), " (", setting.lmd, ") ");
}

void printStandard(const SettingRecord& setting, const Setting2OptionData& options) {
  std::cout << text::cat(padded(setting.id, 7), ' ', padded(setting.key, -16), ' ', padded(setting.type, -18), ' ',
                         padded(setting.targetname, -18), ' ', shortValue(setting, options), options.dense ? "" : "\n");
  if (options.full) return printAllFields(setting, {options.dense});
  printLine("          user=", setting.user, "  group=", setting.group, "  ", permissionString(setting.perm),
            " rank=", setting.rankname, ',', setting.rankvalue, ' ', ctimeText(setting.lmd));
}

void printHeading(SettingLayout layout) {
  if (layout == SettingLayout::AsIf) {
    printLine("(SV is Set Variable, WTF is Write To File, ATF is Append To File)");
    printLine("     key              action target                contents");
  } else {
    printLine("     id key              action             target             value");
  }
}

}  // namespace

void sortSettings(std::vector<SettingRecord>& settings, const Setting2OptionData& options) {
  if (options.sortByApply) {
    std::ranges::sort(settings, compareSettingsByApply);
  } else if (options.sortById) {
    std::ranges::sort(settings, {}, &SettingRecord::id);
  } else {
    std::ranges::sort(settings, options.sortByTarget ? compareSettingsByTarget : compareSettingsByKey);
  }
}

void printSettings(std::vector<SettingRecord> settings, int folderId, const Setting2OptionData& options,
                   SettingLayout layout) {
  std::erase_if(settings, [&](const SettingRecord& setting) {
    return setting.folder != folderId || (!options.keyName.empty() && setting.key != options.keyName) ||
           (options.settingId > 0 && setting.id != options.settingId);
  });
  if (!settings.empty() && !options.dense) printHeading(layout);
  for (const SettingRecord& setting : settings) {
    layout == SettingLayout::AsIf ? printAsIf(setting) : printStandard(setting, options);
  }
}

}  // namespace QmshSettings
