#include "winharvest/registry/hive_writer.h"

#include <hivex.h>

#include "winharvest/base/disk.h"

namespace {

/// libhivex takes names in UTF-8, and ours have one byte for each character.
std::string utf8(std::string_view name) {
  std::string out;
  for (const unsigned char c : name) {
    if (c > 0x7F) out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(c > 0x7F ? c & 0xBF : c);
  }
  return out;
}

}  // namespace

HiveKey HiveKey::EnsureSubKey(std::string_view path) const {
  hive_node_h node = node_;
  for (const std::string& name : BuildPathList(utf8(path))) {
    const hive_node_h child = hivex_node_get_child(hive_, node, name.c_str());
    node = child ? child : hivex_node_add_child(hive_, node, name.c_str());
    if (!node) throwSystemError(text::cat("cannot create the key ", path));
  }
  return {hive_, node};
}

void HiveKey::SetValue(const NameValuePair& pair) const {
  const RegistryValue& value = pair.value;
  std::string name = utf8(pair.name);
  const bool exists = hivex_node_get_value(hive_, node_, name.c_str()) != 0;
  if (value.kind == DataKindNone || value.control == (exists ? ControlKindNoClobber : ControlKindOverwriteOnly)) return;
  std::string data = value.stored();
  const hive_set_value setting{name.data(), static_cast<hive_type>(kDataKinds[value.kind].registryType), data.size(),
                               data.data()};
  if (hivex_node_set_value(hive_, node_, &setting, 0) != 0) throwSystemError("cannot set the value " + pair.name);
}

HiveWriter::HiveWriter(std::string path)
    : path_(std::move(path)), hive_(hivex_open(path_.c_str(), HIVEX_OPEN_WRITE), hivex_close) {
  if (!hive_) throwSystemError("cannot open the hive");
}

HiveKey HiveWriter::GetRootKey() const { return {hive_.get(), hivex_root(hive_.get())}; }

void HiveWriter::Flush() const {
  const TemporaryFile changed("qmt");
  if (hivex_commit(hive_.get(), changed.path().c_str(), 0) != 0) throwSystemError("cannot write the hive");
  disk::replace(path_, readFile(changed.path()));
}

void PopulateHiveTree(const RegistryNode& base, const HiveKey& key) {
  for (const RegistryNode* node : base.subtree()) {
    const HiveKey subkey = key.EnsureSubKey(node->GetPartialPath(&base));
    for (const NameValuePair& pair : node->values()) subkey.SetValue(pair);
  }
}
