// The reader of shortcuts.xml, in which winharvest describes optional components and services.
//
// A record runs from its element to the next record's, whatever the nesting, and a field is known by its attribute.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

/// The fields that place a component in its hierarchy.
struct ComponentEntry {
  enum class Kind { OptionalComponent, Service };

  Kind kind;
  std::string name = {};
  std::string infName = {};
  std::string parent = {};
};

/// By `infName`; equal names keep the order of the file.
using ComponentMap = std::multimap<std::string, ComponentEntry>;

/// A field that must be a number is none.
struct BadConversion : std::runtime_error {
  explicit BadConversion(const std::string& text) : runtime_error("convertToInt(\"" + text + "\")") {}
};

/// Returns 0, or -1 if the file cannot be read. Throws the XML parser's errors, and BadConversion.
/// With `verbose` it traces the elements and attributes on standard output.
int readShortcutsFile(const std::string& path, ComponentMap& components, bool verbose);
