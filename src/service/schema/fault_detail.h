// What both ends know of a fault's detail.
//
// A detail is sent as literal XML, but ours are sentences that quote names and paths. They travel escaped, and the
// first two functions are the only ones that know. A client that acts on a fault rather than showing it matches the
// whole of one sentence that the service writes through this header, since a fault's code is shared by other
// failures, such as one to identify the caller.
#pragma once

#include <string>
#include <string_view>

struct soap;

/// The detail argument of soap_sender_fault and soap_receiver_fault, in the context's memory.
const char* escapeFaultDetail(soap* context, std::string_view detail);

/// The detail of the fault that the last call met, unescaped; empty if there is none.
std::string faultDetail(soap* context);

/// "No available KIND record exists for KIND (id = ID).": the service has no record of that id.
std::string noRecord(std::string_view kind, int id);
/// "No available KIND record exists."
std::string noRecord(std::string_view kind);
