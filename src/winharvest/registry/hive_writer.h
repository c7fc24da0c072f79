// Changes a registry hive file in place. Nothing reaches the file before `Flush`; failures are std::system_error.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "winharvest/registry/registry_tree.h"

struct hive_h;

/// A key of an open hive; it must not outlive its writer.
class HiveKey {
 public:
  HiveKey(hive_h* hive, std::size_t node) : hive_(hive), node_(node) {}

  /// The key at a path below this one, created as far as it is missing.
  HiveKey EnsureSubKey(std::string_view path) const;
  /// Heeds the value's control kind. A value of no kind is not written.
  void SetValue(const NameValuePair& pair) const;

 private:
  hive_h* hive_;
  std::size_t node_;
};

class HiveWriter {
 public:
  explicit HiveWriter(std::string path);

  HiveKey GetRootKey() const;
  /// Puts the changed hive in the file's place in one step.
  void Flush() const;

 private:
  std::string path_;
  std::unique_ptr<hive_h, int (*)(hive_h*)> hive_;
};

/// Copies the values of `base` into the key, and its descendants into subkeys.
void PopulateHiveTree(const RegistryNode& base, const HiveKey& key);
