#include "service/schema/runtime_calls.h"

#include <stdsoap2.h>

#include <cstring>
#include <string>

#include "service/schema/wire_text.h"

namespace {

/// The runtime reads and writes texts as UTF-8 in this mode, and as Latin-1 otherwise.
class Utf8Mode {
 public:
  explicit Utf8Mode(soap* context) : context_(context), before_(context->mode) { context->mode |= SOAP_C_UTFSTRING; }
  Utf8Mode(const Utf8Mode&) = delete;
  Utf8Mode& operator=(const Utf8Mode&) = delete;
  ~Utf8Mode() { context_->mode = (context_->mode & ~SOAP_C_UTFSTRING) | (before_ & SOAP_C_UTFSTRING); }

 private:
  soap* context_;
  soap_mode before_;
};

}  // namespace

int soap_outstring_as_characters(soap* context, const char* tag, int id, char* const* text, const char* type,
                                 int typeNumber) {
  char* sent = *text;
  if (sent && !isWireText(sent)) sent = soap_strdup(context, wireText(sent).c_str());
  const Utf8Mode utf8(context);
  return soap_outstring(context, tag, id, &sent, type, typeNumber);
}

char** soap_instring_as_characters(soap* context, const char* tag, char** text, const char* type, int typeNumber,
                                   int flag, long minLength, long maxLength, const char* pattern) {
  char** read = nullptr;
  {
    const Utf8Mode utf8(context);
    read = soap_instring(context, tag, text, type, typeNumber, flag, minLength, maxLength, pattern);
  }
  // The bytes are never more than their characters. Most texts are their own bytes, and cost only the look.
  if (read && *read && !isStoredText(*read)) {
    const std::string bytes = storedText(*read);
    std::memcpy(*read, bytes.c_str(), bytes.size() + 1);
  }
  return read;
}
