// A fault's detail is sent as literal XML, but ours are sentences that quote names and paths. They travel escaped,
// and these two functions are the only ones that know.
#pragma once

#include <string>
#include <string_view>

struct soap;

/// The detail argument of soap_sender_fault and soap_receiver_fault, in the context's memory.
const char* escapeFaultDetail(soap* context, std::string_view detail);

/// The detail of the fault that the last call met, unescaped; empty if there is none.
std::string faultDetail(soap* context);
