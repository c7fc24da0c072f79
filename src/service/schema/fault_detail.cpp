#include "service/schema/fault_detail.h"

#include <stdsoap2.h>

#include <algorithm>
#include <array>
#include <optional>

#include "common/text.h"

namespace {

struct Entity {
  char byte;
  std::string_view name;
};

constexpr std::array kEntities{Entity{'&', "amp"}, Entity{'<', "lt"}, Entity{'>', "gt"}};

std::string escape(char byte) {
  if (const auto* entity = std::ranges::find(kEntities, byte, &Entity::byte); entity != kEntities.end()) {
    return text::cat('&', entity->name, ';');
  }
  // Sent as it is, a byte of a path would be read as part of a UTF-8 character.
  if (const auto code = static_cast<unsigned char>(byte); code > 127) return text::cat("&#", int{code}, ';');
  return {byte};
}

/// The byte that the text between "&" and ";" stands for.
std::optional<char> referredByte(std::string_view name) {
  if (name.starts_with('#')) return text::toNumber<unsigned char>(name.substr(1));
  const auto* entity = std::ranges::find(kEntities, name, &Entity::name);
  if (entity == kEntities.end()) return std::nullopt;
  return entity->byte;
}

}  // namespace

const char* escapeFaultDetail(soap* context, std::string_view detail) {
  std::string escaped;
  for (const char byte : detail) escaped += escape(byte);
  return soap_strdup(context, escaped.c_str());
}

std::string faultDetail(soap* context) {
  std::string detail;
  for (std::string_view rest = text::orEmpty(soap_fault_detail(context)); !rest.empty();) {
    const auto end = rest.starts_with('&') ? rest.find(';') : rest.npos;
    const auto byte = end == rest.npos ? std::nullopt : referredByte(rest.substr(1, end - 1));
    detail += byte.value_or(rest.front());
    rest.remove_prefix(byte ? end + 1 : 1);
  }
  return detail;
}
