// A command's options as data: how each is written, the field of the option record that it fills, and how its value
// is read.
//
//     const Option kFull("full", "f", "list all data fields", &Data::full);
//     const Option kFolder("folder", "f", "folder name", &Data::folder, NonEmptyText{});
//     const Option kFamilyId("familyid", "F", "family id number", &Data::familyId, positiveId("family id"));
//
// Rows vary them: `kFolder.required().repeatable()`. A field that is a vector collects every value; any other keeps
// the last. Whatever is refused ends the command, as one of Poco's option exceptions, before its function runs.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- Reading a value ----
//
// A refusal is a text in which {option} is the option's full name, {text} the value as typed, and {number} what it
// was read as.

/// One occurrence of an option.
struct OptionArgument {
  std::string option;
  /// Empty if there is no value.
  std::string text;

  [[noreturn]] void refuse(std::string_view refusal) const;
};

struct AnyText {
  std::string operator()(const OptionArgument& argument) const { return argument.text; }
};

struct NonEmptyText {
  std::string ifEmpty = "--{option} option argument is an empty string.";

  std::string operator()(const OptionArgument& argument) const;
};

/// A 32-bit number. As with strtol, "0x" and "0" choose the base, and what follows the digits is ignored.
struct Number {
  int base = 0;
  std::string ifNotNumeric = "--{option} option argument is non-numeric string {text}";
  std::int32_t least = std::numeric_limits<std::int32_t>::min();
  std::string ifLess = {};
  std::int32_t most = std::numeric_limits<std::int32_t>::max();
  std::string ifMore = {};

  std::int32_t operator()(const OptionArgument& argument) const;
};

/// Refuses with "The value 0 is not a valid KIND."
Number positiveId(std::string_view kind);
/// Refuses with "--familyid option not a valid KIND (0x0)".
Number positiveIdAsTyped(std::string_view kind);
/// Permissions from 0600 to 0777: the owner can always read and write.
Number octalPermission(std::string ifLess, std::string ifMore);

/// For the commands that change a record: an option that was not given, and so is 0 or empty, leaves its field alone.
template <class Value>
void applyIfGiven(Value& field, const Value& option) {
  if (option != Value{}) field = option;
}

// ---- Options ----

/// What the parser and the help know of an option.
struct OptionSyntax {
  enum class Value { None, Required, Optional };

  std::string name;
  /// May be empty. One that two options of a command share is ambiguous there.
  std::string shortName;
  std::string description;
  Value value = Value::Required;
  /// What the complaint about a missing value calls it, if not by the description.
  std::string valueName = {};
  bool required = false;
  bool repeatable = false;
  /// Accepted, but left out of the help.
  bool unlisted = false;
};

template <class Data>
class Option {
 public:
  using Setter = std::function<void(Data&, const OptionArgument&)>;

  /// An option with a setter of its own, for what is more than filling one field.
  Option(std::string name, std::string shortName, std::string description, Setter setter)
      : syntax_{std::move(name), std::move(shortName), std::move(description)}, setter_(std::move(setter)) {}

  /// An option whose value, as `read` makes it, goes into the field.
  template <class Field, class Reader>
  Option(std::string name, std::string shortName, std::string description, Field Data::*field, Reader read)
      : Option(std::move(name), std::move(shortName), std::move(description),
               [field, read](Data& data, const OptionArgument& argument) { store(data.*field, read(argument)); }) {}

  /// A flag.
  Option(std::string name, std::string shortName, std::string description, bool Data::*flag)
      : Option(std::move(name), std::move(shortName), std::move(description),
               [flag](Data& data, const OptionArgument&) { data.*flag = true; }) {
    syntax_.value = OptionSyntax::Value::None;
  }

  // Each of these returns a changed copy.
  Option required() const { return with(&OptionSyntax::required, true); }
  Option repeatable() const { return with(&OptionSyntax::repeatable, true); }
  Option unlisted() const { return with(&OptionSyntax::unlisted, true); }
  Option valueOptional() const { return with(&OptionSyntax::value, OptionSyntax::Value::Optional); }
  Option withoutValue() const { return with(&OptionSyntax::value, OptionSyntax::Value::None); }
  Option valueName(std::string text) const { return with(&OptionSyntax::valueName, std::move(text)); }
  Option shortName(std::string text) const { return with(&OptionSyntax::shortName, std::move(text)); }
  Option description(std::string text) const { return with(&OptionSyntax::description, std::move(text)); }

  const OptionSyntax& syntax() const { return syntax_; }
  void set(Data& data, const OptionArgument& argument) const { setter_(data, argument); }

 private:
  template <class Field, class Value>
  static void store(Field& field, Value value) {
    field = std::move(value);
  }
  template <class Value>
  static void store(std::vector<Value>& list, Value value) {
    list.push_back(std::move(value));
  }

  template <class Property>
  Option with(Property OptionSyntax::*property, Property value) const {
    Option copy = *this;
    copy.syntax_.*property = std::move(value);
    return copy;
  }

  OptionSyntax syntax_;
  Setter setter_;
};

template <class Data>
std::vector<OptionSyntax> syntaxOf(const std::vector<Option<Data>>& options) {
  std::vector<OptionSyntax> syntax;
  syntax.reserve(options.size());
  for (const auto& option : options) syntax.push_back(option.syntax());
  return syntax;
}

/// Hands each word to `accept`, with the index of its option. Every word must be an option.
///
/// An option may be abbreviated, but not by a name that the user knows as a whole from a neighbouring command:
/// `--buildgroup` is not short for `--buildgroupid` where the name is meant and missing. Those names are `elsewhere`.
void processOptions(const std::vector<OptionSyntax>& options, const std::vector<std::string>& words,
                    const std::function<void(std::size_t, const OptionArgument&)>& accept,
                    const std::vector<std::string>& elsewhere = {});

template <class Data>
void processOptions(const std::vector<Option<Data>>& options, const std::vector<std::string>& words, Data& data,
                    const std::vector<std::string>& elsewhere = {}) {
  processOptions(
      syntaxOf(options), words,
      [&](std::size_t index, const OptionArgument& argument) { options[index].set(data, argument); }, elsewhere);
}
