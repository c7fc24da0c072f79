// The options are made by functions, not kept as constants, because other files' rows ask for them before `main`.
#include "shell/settings/setting_options.h"

#include <algorithm>
#include <array>

#include "shell/frame/command.h"
#include "shell/frame/permission_option.h"

namespace QmshSettings {
namespace {

using Data = Setting2OptionData;
using SettingOption = Option<Data>;

// ---- Reading values ----

std::string readKeyName(const OptionArgument& argument) {
  return NonEmptyText{}({argument.option, std::string(text::trim(argument.text, " \t"))});
}

std::string readActionType(const OptionArgument& argument) {
  struct Spellings {
    std::string_view type;
    std::array<std::string_view, 4> words;
  };
  constexpr Spellings kTypes[] = {
      {SetVariable, {"set variable", "setvariable", "set", "sv"}},
      {WriteToFile, {"write to file", "writetofile", "wri", "wtf"}},
      {AppendToFile, {"append to file", "appendtofile", "app", "atf"}},
  };
  for (const auto& [type, words] : kTypes) {
    if (std::ranges::count(words, text::lower(argument.text)) > 0) return std::string(type);
  }
  argument.refuse("--{option} option given unknown action type string {text}");
}

/// It is the rank's name that may abbreviate the value, not the reverse: "sitewide" is "Site", and "mach" is nothing.
void setRankName(Data& options, const OptionArgument& argument) {
  std::string typed = text::lower(argument.text);
  if (typed.starts_with("virtualrack")) typed = "virtual rack";
  const auto rank = std::ranges::find_if(options.ranks, [&](const SettingRankRecord& candidate) {
    return abbreviationMatches(typed, text::lower(candidate.name));
  });
  if (rank == options.ranks.end()) argument.refuse("--{option} option given unknown rank name {text}");
  options.rankName = rank->name;
}

/// A target file need not be writable, as a setting itself must be.
Number filePermission() {
  Number permission = octalPermission("--{option} option given too little permission (less than 0400) {text}",
                                      "--{option} option given invalid permission (greater than 0777) {text}");
  permission.least = 0400;
  return permission;
}

Number contentsLimit() {
  constexpr int kMost = 10000;
  return {.least = 0,
          .ifLess = "--{option} option  must be non-negative, not {text}",
          .most = kMost,
          .ifMore = text::cat("--{option} option greater than  ", kMost,
                              " is not allowed. The maximum of {text} is too large.")};
}

// ---- Options that several commands have ----

SettingOptions joined(std::initializer_list<SettingOptions> sets) {
  SettingOptions all;
  for (const SettingOptions& set : sets) all.insert(all.end(), set.begin(), set.end());
  return all;
}

SettingOptions repeatable(SettingOptions options) {
  for (SettingOption& option : options) option = option.repeatable();
  return options;
}

/// The complaint about its missing value quotes the description.
SettingOption describingItsValue(const SettingOption& option) {
  return option.valueName("argument is " + option.syntax().description);
}

SettingOption full() { return Option("full", "f", "list all data fields", &Data::full).repeatable(); }

SettingOption settingId() {
  return Option("settingid", "v", "setting id ", &Data::settingId, Number{}).valueName("argument is setting id number");
}

SettingOption setting() {
  return describingItsValue({"setting", "n", "setting key name", &Data::keyName, readKeyName}).repeatable();
}

SettingOption folder(std::string description) {
  return Option("folder", "z", std::move(description), &Data::folder, NonEmptyText{}).valueName("folder name");
}

SettingOption actionType(std::string_view examples) {
  const std::string rest = text::cat("type (examples: ", examples, ", abbreviated as sv wtf atf) ");
  return Option("type", "t", "setting " + rest, &Data::actionType, readActionType)
      .valueName("argument is setting action " + rest);
}

SettingOptions recipeOptions() {
  return repeatable({
      Option("recipename", "R", " recipe name  ", &Data::recipeName, NonEmptyText{})
          .valueName("argument is 'recipe' record name"),
      Option("recipeid", "d", " recipe record id  ", &Data::recipeId, Number{})
          .valueName("argument is 'recipe' record id "),
  });
}

SettingOptions defineSettingListOptions() {
  return repeatable({
      full(),
      Option("dense", "d", "print each key on one (long) line", &Data::dense),
      Option("byname", "y", "sort by name (key name) ", &Data::sortByName),
      Option("byid", "y", "sort by key id", &Data::sortById),
      Option("byapply", "y", "sort in the order applied at runtime", &Data::sortByApply),
      Option("bytarget", "y", "sort by setting target name", &Data::sortByTarget),
      Option("content_length", "l", "maximum length of content string to print", &Data::contentLength,
             Number{.least = 1, .ifLess = "--{option} option must be a positive integer"})
          .valueName("maximum length of content string to print(default 30)"),
  });
}

SettingOptions defineSettingTargetOptions(bool rankRequired) {
  const auto rankName = SettingOption("rankname", "r", "setting rank name (examples: Site Machine)  ", setRankName)
                            .valueName("argument is setting  rank name (examples: Site Machine)  ");
  const SettingOptions fields = repeatable({
      setting(),
      Option(
          "target", "t",
          "setting target name, a variable name or file path (if type is set variable, target defaults to key name) ",
          &Data::targetName, AnyText{})
          .valueName("argument is setting target name, a variable name or file path  "),
      rankRequired ? rankName.required() : rankName,
      describingItsValue({"contents", "k", "setting contents, a string which is the value of the setting  ",
                          &Data::contents, AnyText{}}),
  });
  return joined({fields, recipeOptions()});
}

SettingOptions scopeOptions() {
  return repeatable({
      Option("scopefamilyname", "f", " scope family record name  ", &Data::scopeFamilyName, NonEmptyText{})
          .valueName("argument is 'family' record name  "),
      Option("scopemachinename", "m", " scope machine record name  ", &Data::scopeMachineName, NonEmptyText{})
          .valueName("argument is 'machines' record id  "),
      Option("scopevirtualrackname", "v", " scope virtual rack record name  ", &Data::scopeVirtualRackName,
             NonEmptyText{})
          .valueName("argument is 'virtual racks' record name  "),
      Option("scopefamilyid", "f", " scope family record id  ", &Data::scopeFamilyId, Number{})
          .valueName("argument is 'family' record id  "),
      Option("scopemachineid", "m", " scope machine record id  ", &Data::scopeMachineId, Number{})
          .valueName("argument is 'machines' record id  "),
      Option("scopevirtualrackid", "v", " scope virtual rack record id  ", &Data::scopeVirtualRackId, Number{})
          .valueName("argument is 'virtual racks' record id  "),
  });
}

SettingOptions ownershipOptions() {
  const std::string file = " the target file of a 'Write To File' setting";
  const SettingOption permission = permissionOption("p", &Data::permission);
  const OptionSyntax& octal = permission.syntax();
  return {
      permission.description(text::replaceAll(octal.description, "i.e.", "e.g.")).repeatable(),
      Option("fileuserid", "U", "user ID that owns" + file, &Data::fileUserId, Number{})
          .valueName("argument is the user ID that owns the target file of a  'Write To File' setting"),
      Option("filegroupid", "G", "group ID that owns" + file, &Data::fileGroupId, Number{})
          .valueName("argument is the groupid ID that owns the target file of a  'Write To File' setting"),
      Option("filepermission", "P", octal.description + " for" + file, &Data::filePermission, filePermission())
          .valueName(octal.valueName),
  };
}

SettingOptions defineSettingScopeOptions() {
  const SettingOptions localFile = {
      SettingOption("localpath", "l", "path to local file (setting contents copied from file) ", setLocalPath)
          .valueName("argument local file path (setting contents copied from file)"),
      Option("maxlength", "m", "maximum setting content length accepted from local file ", &Data::maxLength,
             contentsLimit())
          .valueName("maximum setting content length from local file "),
  };
  return joined({scopeOptions(), ownershipOptions(), localFile});
}

}  // namespace

void loadRanks(ShellSession& session, Setting2OptionData& options) { options.ranks = ensureSettingRanks(session); }

SettingOptions defineAddKeyOptions() {
  return {Option("keyname", "k", "setting key name", &Data::keyName, readKeyName).required(),
          actionType("Set Variable, Write To File, Append To File").required()};
}

SettingOptions definePrintRanksOptions() { return {full()}; }

SettingOptions defineAsIfRecipeOptions(bool familyRequired) {
  const auto family =
      Option("famid", "g", "family id we show settings for", &Data::familyId, Number{}).valueName("family id");
  const Option standard("standardformat", "s", "print settings in standard format, not special 'asif' format",
                        &Data::standardFormat);
  return joined({{familyRequired ? family.required() : family, standard.repeatable()}, defineSettingListOptions()});
}

SettingOptions defineAsIfJobOptions() {
  const SettingOptions place = {
      Option("vrackname", "v", "vrack name we show settings for", &Data::vrackName, NonEmptyText{})
          .valueName("vrack name"),
      Option("vrackid", "v", "vrack id we show settings for", &Data::vrackId, Number{}).valueName("vrack id"),
      Option("machinename", "m", "machine name we show settings for", &Data::machineName, NonEmptyText{})
          .valueName("machine name"),
      Option("machineid", "m", "machind id we show settings for", &Data::machineId, Number{}).valueName("machine id"),
  };
  return joined({recipeOptions(), defineAsIfRecipeOptions(false), place});
}

SettingOptions definePrintSettingsOptions() {
  const auto job =
      Option("jobid", "j", " job record id  ", &Data::jobId, Number{}).valueName("argument is 'job' record id ");
  const Option all("all", "a", "print for all recipes and jobs too", &Data::all);
  return joined({repeatable({settingId(), job, setting()}),
                 recipeOptions(),
                 {all.repeatable()},
                 defineSettingListOptions(),
                 {folder("folder name in which to look for settings")}});
}

SettingOptions defineAddSettingOptions() {
  const Option keyId("keyid", "K", "setting key id", &Data::keyId, positiveId("setting key ID"));
  return joined({{keyId}, defineSettingTargetOptions(true), defineSettingScopeOptions()});
}

SettingOptions defineUpdateSettingOptions() {
  const SettingOptions owner = {
      Option("username", "u", "user name of the owner of the setting", &Data::userName, NonEmptyText{})
          .valueName("argument is setting owner"),
      Option("groupname", "Z", "the group affiliation of the owner of the setting", &Data::groupName, NonEmptyText{})
          .valueName("argument is setting owner's group affiliation"),
  };
  return joined({owner,
                 {settingId().repeatable()},
                 defineSettingTargetOptions(false),
                 {actionType("Set Variable, Write To File,  Append To File")},
                 defineSettingScopeOptions()});
}

SettingOptions defineMoveSettingOptions() {
  return joined({{settingId(), folder("valid destination folder name").required()}, defineSettingTargetOptions(false)});
}

SettingOptions defineDeleteSettingOptions() { return joined({{settingId()}, defineSettingTargetOptions(false)}); }

}  // namespace QmshSettings
