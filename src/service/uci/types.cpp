// UCI types, which clients only read and check values against.
#include "libqmrepo/uci/types.h"

#include "service/uci/uci.h"

namespace {

constexpr LookupWords kWords{
    .noun = kUciType, .byID = "uci_type", .byName = "uci_type", .mentionsBoth = false, .givesReason = true};

void toSoapUciType(const Request& request, const UCIType& type, t__UciType& item) {
  item.id = type.getID();
  item.name = request.copy(type.getName());
}

}  // namespace

int qmt__validateUCIData(soap* context, const char* hmac, const char* data, int uciTypeId, t__status& result) {
  return serve(context, __func__, [&](Request& request) {
    checkRecordID(uciTypeId, "UCI Type");
    request.identify(hmac, Blame::Server);
    const UCIValidator validator = loadOrExplain<UCIType>(request, uciTypeId, "UCI Type").getValidator();
    const std::string value(text::orEmpty(data));
    result = blamingClient(" Could not validate data.", [&] { return validator.isValid(value) ? 0 : 1; });
  });
}

int qmt__getAllUCITypes(soap* context, const char* hmac, ArrayOfUciType& types) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac, Blame::Server);
    request.fill(types, request.listThrowing<UCIType>(": Failed to get UCI type list.", UCIType::getAllTypes),
                 toSoapUciType);
  });
}

int qmt__getUCIType(soap* context, const char* hmac, const char* name, int id, t__UciType& response) {
  return serve(context, __func__, [&](Request& request) {
    toSoapUciType(request, lookUp<UCIType>(request, hmac, id, text::orEmpty(name), kWords), response);
  });
}
