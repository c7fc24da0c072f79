#include "virtual-manager/vimclient/vim_binding.h"

#include <cstdio>
#include <new>

#include "common/text.h"

extern Namespace vim_namespaces[];

namespace {

void release(soap* context) {
  soap_destroy(context);
  soap_end(context);
  soap_free(context);
}

}  // namespace

// Servers know nothing of id and href attributes, and the names in their inventories are UTF-8.
VimBinding::VimBinding() : context_(soap_new1(SOAP_XML_TREE | SOAP_C_UTFSTRING), release) {
  if (!context_) throw std::bad_alloc();
  soap_set_namespaces(context_.get(), vim_namespaces);
  soap_ssl_init();
}

bool VimBinding::aimAt(const std::string& host) {
  endpoint_ = endpointOf(host);
  return soap_ssl_client_context(context_.get(), SOAP_SSL_DEFAULT, /*keyfile=*/nullptr, /*password=*/nullptr,
                                 /*cafile=*/nullptr, /*capath=*/nullptr, /*randfile=*/nullptr) == SOAP_OK;
}

std::string VimBinding::faultString() const { return std::string(text::orEmpty(*soap_faultstring(context_.get()))); }

void VimBinding::printFault() const { soap_print_fault(context_.get(), stderr); }

std::string CVimException::getDescr(std::string_view reason, std::string_view message) {
  return text::cat(message, " - ", text::replaceAll(reason, "\n", " "));
}
