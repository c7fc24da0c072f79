// The three vocabularies of settings: keys, action types and ranks. Any user may list them.
#include <algorithm>

#include "service/settings/settings.h"
#include "serviceStub.h"

namespace {

void toSoapActionType(const Request& request, const QMSettingActionType& type, t__SettingActionType& item) {
  item.actionAction = request.copy(type.action_action);
  item.typeID = type.id;
}

void toSoapRank(const Request& request, const QMSettingRank& rank, t__SettingRank& item) {
  item.name = request.copy(rank.name);
  item.rankID = rank.id;
  item.rank = rank.rank;
}

void toSoapKey(const Request& request, const QMSettingKey& key, t__SettingKey& item) {
  const QMSettingFlagSet flags = key.getFlags();
  item.keyId = key.getID();
  item.keyName = request.copy(key.getKey());
  item.actionTypeId = key.getTypeID();
  item.isTemplate = flags.isSet(QM_SF_TEMPLATE);
  item.isMultiValue = flags.isSet(QM_SF_MULTIVALUE);
  item.isSecure = flags.isSet(QM_SF_SECURE);
}

}  // namespace

int qmt__ValidateKeyName(soap* context, const char* key, qmt__validateKeyResponse& /*response*/) {
  return serve(context, __func__, [&](Request&) {
    std::string safer;
    std::string ignored;
    if (libqmrepo_validate_key_name(std::string(text::orEmpty(key)), safer, ignored) < 0) throw HttpError::BadRequest;
  });
}

int qmt__newSettingKey(soap* context, const char* hmac, const char* name, int actionTypeId,
                       qmt__newSettingKeyResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().nonEmpty(name, "key name").id(actionTypeId, "action type").check();
    request.authorize(hmac, {QMPrivilege::SettingData});
    const std::string refused = newKeyPhrase("Unable", name);
    if (std::ranges::count(listActionTypes(request), actionTypeId, &QMSettingActionType::id) == 0) {
      throw clientFault(refused, noRecord("action type", actionTypeId));
    }
    QMSettingKey key(request.repo(), name, actionTypeId, {});
    if (!insertKey(request, key)) throw clientFault(refused, "Setting key with the same name already exists.");
    response.id = key.getID();
  });
}

int qmt__getSettingActionTypes(soap* context, const char* hmac, ArrayOfSettingActionType& types) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    request.fill(types, listActionTypes(request), toSoapActionType);
  });
}

int qmt__getSettingRanks(soap* context, const char* hmac, ArrayOfSettingRank& ranks) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    request.fill(ranks, listRanks(request), toSoapRank);
  });
}

int qmt__getSettingKeys(soap* context, const char* hmac, qmt__getSettingKeysResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    const auto keys = request.listThrowing<QMSettingKey>(kKeysUnreadable, getSettingKeys);
    request.fill(response.keys, keys, toSoapKey);
    // The shell goes by this status to say that there are no keys.
    if (keys.empty()) response.status = -1;
  });
}
