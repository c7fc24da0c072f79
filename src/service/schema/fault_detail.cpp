#include "service/schema/fault_detail.h"

#include <array>
#include <utility>

#include "common/text.h"
#include "serviceStub.h"

namespace {

// The ampersand is escaped first and unescaped last.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kEntities{
    {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}}};

}  // namespace

const char* escapeFaultDetail(soap* context, std::string_view detail) {
  std::string escaped(detail);
  for (const auto& [plain, entity] : kEntities) escaped = text::replaceAll(escaped, plain, entity);
  return soap_strdup(context, escaped.c_str());
}

std::string faultDetail(soap* context) {
  std::string detail(text::orEmpty(soap_fault_detail(context)));
  for (auto it = kEntities.rbegin(); it != kEntities.rend(); ++it)
    detail = text::replaceAll(detail, it->second, it->first);
  return detail;
}
