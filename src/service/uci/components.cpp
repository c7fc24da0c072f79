// UCI components, and their lists of values.
#include "libqmrepo/settings/setting_keys.h"
#include "service/uci/uci.h"

namespace {

constexpr std::string_view kSettingKey = "setting key";

constexpr LookupWords kWords{.noun = kUciComponent,
                             .byID = kUciComponent,
                             .byName = "uci_components",
                             .mentionsBoth = true,
                             .givesReason = false};

std::vector<std::string> valuesOf(const UCIComponent& component) {
  std::vector<std::string> values;
  component.getContents(values);
  return values;
}

void store(const Request& request, UCIComponent& component, std::string_view failed, std::string_view subject) {
  blamingServer(request, failed, subject, [&] {
    component.checkInvariants();
    component.pushToDatabase();
  });
}

void editValues(const Request& request, int id, t__UciComponent& response, const auto& edit) {
  auto component = loadOrReject<UCIComponent>(request, id, "component", kUciComponent);
  std::vector<std::string> values = valuesOf(component);
  edit(values);
  store(request, component.setContents(values), ": Failed to update UCI component.", text::cat(" for id ", id));
  toSoapUciComponent(request, component, response);
}

}  // namespace

void toSoapUciComponent(const Request& request, const UCIComponent& component, t__UciComponent& item) {
  item.id = component.getID();
  item.name = request.copy(component.getName());
  item.displayText = request.copy(component.getDisplayText());
  item.uciTypeId = component.getUCIType().getID();
  item.settingKeyId = component.getSettingKeyID();
  item.isPublic = component.isPublic();
  request.fill(item.values, valuesOf(component));
}

int qmt__createUCIComponent(soap* context, const char* hmac, const char* name, const char* displayText, int typeId,
                            int settingKeyId, int isPublic, t__UciComponent& response) {
  return serve(context, __func__, [&](Request& request) {
    checkRecordID(typeId, kUciType);
    checkRecordID(settingKeyId, kSettingKey);
    Arguments().present(name, "component name").check();
    Arguments().present(displayText, "display text").check();
    request.identify(hmac, Blame::Server);
    rejectReservedCharacters(displayText, "displaytext");

    const auto key = loadOrReject<QMSettingKey>(request, settingKeyId, kSettingKey, kSettingKey);
    const auto type = loadOrReject<UCIType>(request, typeId, kUciType, kUciType);
    UCIComponent component(request.repo(), name, displayText, type, key.getID());
    store(request, component.setPublic(isPublic != 0), ": Failed to create new UCI component.",
          text::cat(" for name '", name, "'."));
    toSoapUciComponent(request, component, response);
  });
}

int qmt__getUCIComponent(soap* context, const char* hmac, const char* name, int id, t__UciComponent& response) {
  return serve(context, __func__, [&](Request& request) {
    toSoapUciComponent(request, lookUp<UCIComponent>(request, hmac, id, text::orEmpty(name), kWords), response);
  });
}

int qmt__getAllUCIComponents(soap* context, const char* hmac, ArrayOfUciComponent& components) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac, Blame::Server);
    const auto all =
        request.listThrowing<UCIComponent>(": Failed to get UCI component list.", UCIComponent::getAllComponents);
    request.fill(components, all, toSoapUciComponent);
  });
}

int qmt__addUCIValueToComponent(soap* context, const char* hmac, int componentId, const char* value,
                                t__UciComponent& response) {
  return serve(context, __func__, [&](Request& request) {
    checkRecordID(componentId, kUciComponent);
    Arguments().present(value, "value argument").check();
    request.identify(hmac, Blame::Server);
    rejectReservedCharacters(value, "value");
    editValues(request, componentId, response, [&](auto& values) { values.emplace_back(value); });
  });
}

int qmt__clearUCIValuesForComponent(soap* context, const char* hmac, int componentId, t__UciComponent& response) {
  return serve(context, __func__, [&](Request& request) {
    checkRecordID(componentId, kUciComponent);
    request.identify(hmac, Blame::Server);
    editValues(request, componentId, response, [](auto& values) { values.clear(); });
  });
}
