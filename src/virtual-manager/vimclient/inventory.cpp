// Finding objects on the server, and waiting for its tasks.
#include <chrono>
#include <thread>

#include "virtual-manager/vimclient/vimanager.h"

namespace {

constexpr std::chrono::milliseconds kPollingPause{200};

constexpr char KEY_TRAVFOL[] = "TraverseFolder";
constexpr char KEY_TRAVDC1[] = "TraverseDC1";
constexpr char KEY_TRAVDC2[] = "TraverseDC2";
constexpr char KEY_TRAVCR1[] = "TraverseCR1";
constexpr char KEY_TRAVCR2[] = "TraverseCR2";
constexpr char KEY_TRAVRP1[] = "TraverseRP1";
constexpr char KEY_TRAVRP2[] = "TraverseRP2";

/// From an object of the type, follow the property `path`, and go on with the named traversals.
vim::TLX2__TraversalSpec traversal(const char* name, const char* type, const char* path,
                                   std::initializer_list<const char*> next = {}) {
  vim::TLX2__TraversalSpec spec;
  spec.name = name;
  spec.type = type;
  spec.path = path;
  for (const char* following : next) spec.selectSet.emplace_back().name = following;
  return spec;
}

/// Reaches everything but datastores and networks.
std::vector<vim::TLX2__SelectionSpec*> wholeInventory() {
  static std::vector traversals{
      traversal(KEY_TRAVDC1, "Datacenter", "hostFolder", {KEY_TRAVFOL}),
      traversal(KEY_TRAVDC2, "Datacenter", "vmFolder", {KEY_TRAVFOL}),
      traversal(KEY_TRAVFOL, "Folder", "childEntity",
                {KEY_TRAVFOL, KEY_TRAVDC1, KEY_TRAVDC2, KEY_TRAVCR1, KEY_TRAVCR2}),
      traversal(KEY_TRAVCR1, "ComputeResource", "resourcePool", {KEY_TRAVRP1, KEY_TRAVRP2}),
      traversal(KEY_TRAVCR2, "ComputeResource", "host"),
      traversal(KEY_TRAVRP1, "ResourcePool", "resourcePool", {KEY_TRAVRP1, KEY_TRAVRP2}),
      traversal(KEY_TRAVRP2, "ResourcePool", "vm"),
  };
  std::vector<vim::TLX2__SelectionSpec*> selection;
  selection.reserve(traversals.size());
  for (auto& spec : traversals) selection.push_back(&spec);
  return selection;
}

/// The value of the one property that was asked for; null if it is missing or of another type.
template <class Value>
const Value* valueOf(const vim::TLX2__ObjectContent& object) {
  return object.propSet.empty() ? nullptr : dynamic_cast<const Value*>(object.propSet.front().val);
}

}  // namespace

std::optional<std::vector<vim::TLX2__ObjectContent>> qmvm_vimanager::retrieveProperty(
    const std::string& type, const std::string& property, VimReference start,
    std::vector<vim::TLX2__SelectionSpec*> traversals) {
  vim::TLX2__PropertyFilterSpec filter{};
  filter.propSet.type = type;
  filter.propSet.pathSet = property;
  filter.objectSet.obj = start;
  filter.objectSet.selectSet = std::move(traversals);
  vim::TLX2__RetrievePropertiesResponse response;
  if (!binding_.call(vim::soap_call_TLX2__RetrieveProperties, m_PropertyCollector, &filter, response)) return {};
  return std::move(response.returnval);
}

VimReference qmvm_vimanager::getMOR(const std::string& type, const std::string& name) {
  const auto objects = retrieveProperty(type, "name", m_RootFolder, wholeInventory());
  if (!objects) failWithFault("Property Retrrival failed ", kVimFailed);
  for (const auto& object : *objects) {
    if (const auto* value = valueOf<vim::xsd__string>(object); value && value->__item == name) return object.obj;
  }
  return nullptr;
}

VimReference qmvm_vimanager::FindByInventoryPath(VimReference searchIndex, const std::string& inventoryPath) {
  return binding_.ask(vim::soap_call_TLX2__FindByInventoryPath, searchIndex, inventoryPath);
}

const vim::TLX2__TaskInfo* qmvm_vimanager::GetTaskInfo(VimReference task) {
  const auto objects = retrieveProperty("Task", "info", task);
  if (!objects) log_.mesg("Failed to retrieve the object content for task info");
  return objects && !objects->empty() ? valueOf<vim::TLX2__TaskInfo>(objects->front()) : nullptr;
}

std::optional<std::string> qmvm_vimanager::awaitFailure(VimReference task) {
  while (const vim::TLX2__TaskInfo* info = GetTaskInfo(task)) {
    if (info->state == vim::TLX2__TaskInfoState__success) return std::nullopt;
    if (info->state == vim::TLX2__TaskInfoState__error) return info->error ? info->error->localizedMessage : "";
    std::this_thread::sleep_for(kPollingPause);
  }
  return "The server gives no information on the task.";
}
