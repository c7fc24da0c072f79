#include "winharvest/registry/registry_tree.h"

#include <algorithm>

RegistryValue RegistryValue::multiString(const std::vector<std::string>& texts) {
  RegistryValue value{DataKindMultiString};
  for (const std::string& text : texts) value.data += text + '\0';
  return value;
}

std::vector<std::string> RegistryValue::texts() const { return text::words(data, std::string_view("\0", 1)); }

std::string RegistryValue::stored() const {
  if (kind == DataKindBinary || kind == DataKindNone) return data;
  if (kind != DataKindDword) return widen(data + '\0');
  std::string bytes;
  for (const int shift : {0, 8, 16, 24}) bytes += static_cast<char>(dword >> shift);
  return bytes;
}

void RegistryNode::AddTuple(std::string_view name, RegistryValue value) {
  const auto place = std::ranges::lower_bound(values_, name, LessIgnoringCase(), &NameValuePair::name);
  values_.insert(place, {std::string(name), std::move(value)});
}

void RegistryNode::DeleteNamedValue(std::string_view name) {
  if (const NameValuePair* pair = findValue(name)) values_.erase(values_.begin() + (pair - values_.data()));
}

const NameValuePair* RegistryNode::findValue(std::string_view name) const {
  const auto place = std::ranges::lower_bound(values_, name, LessIgnoringCase(), &NameValuePair::name);
  return place != values_.end() && text::equalsIgnoringCase(place->name, name) ? &*place : nullptr;
}

void RegistryNode::RecordProviderName(std::string_view name) {
  const auto isSame = [&](const std::string& provider) { return text::equalsIgnoringCase(provider, name); };
  if (!name.empty() && std::ranges::none_of(providers_, isSame)) providers_.emplace_back(name);
}

std::string RegistryNode::GetPartialPath(const RegistryNode* ancestor) const {
  std::vector<std::string_view> components;
  for (const RegistryNode* node = this; node && node != ancestor; node = node->parent_) {
    components.push_back(node->component_);
  }
  std::ranges::reverse(components);
  return text::join(components, "/");
}

std::vector<const RegistryNode*> RegistryNode::subtree() const {
  std::vector<const RegistryNode*> visited;
  std::vector<const RegistryNode*> pending{this};
  while (!pending.empty()) {
    const Children& children = visited.emplace_back(pending.back())->children_;
    pending.pop_back();
    for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(child->second);
  }
  return visited;
}

RegistryNode* RegistryTree::EnsurePath(std::string_view path, std::string_view infFileName,
                                       std::string_view securityDescriptor) {
  RegistryNode* node = nullptr;
  for (const std::string& component : BuildPathList(path)) {
    RegistryNode*& child = (node ? node->children_ : top_)[component];
    if (!child) child = &nodes_.emplace_back(infFileName, component, node);
    node = child;
  }
  if (!node) return nullptr;
  node->RecordProviderName(infFileName);
  if (node->securityDescriptor_.empty()) node->securityDescriptor_ = securityDescriptor;
  return node;
}

const RegistryNode* RegistryTree::QueryPath(std::string_view path) const {
  const RegistryNode* node = nullptr;
  for (const std::string& component : BuildPathList(path)) {
    const RegistryNode::Children& children = node ? node->children_ : top_;
    const auto child = children.find(component);
    if (child == children.end()) return nullptr;
    node = child->second;
  }
  return node;
}

std::vector<const RegistryNode*> RegistryTree::nodes() const {
  std::vector<const RegistryNode*> all;
  for (const auto& [name, node] : top_) std::ranges::copy(node->subtree(), std::back_inserter(all));
  return all;
}
