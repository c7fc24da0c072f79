// Where the bindings of both daemons depart from the runtime: soapcpp2's code calls these in place of the runtime's
// functions of the same name without the suffix (cmake/SoapBinding.cmake).
#pragma once

struct soap;

/// A text travels as wire_text.h says.
int soap_outstring_as_characters(soap* context, const char* tag, int id, char* const* text, const char* type,
                                 int typeNumber);
char** soap_instring_as_characters(soap* context, const char* tag, char** text, const char* type, int typeNumber,
                                   int flag, long minLength, long maxLength, const char* pattern);

// A SOAP-encoded array goes out as the runtime writes it in a literal message: with its SOAP-ENC:arrayType, but without
// xsi:type "SOAP-ENC:Array". Given that, a client that knows the array's own type from the WSDL reads it by the generic
// type instead, and gets its items as bare elements (docs/programs/qmrepod.md).
