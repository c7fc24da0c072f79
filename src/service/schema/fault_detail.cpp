#include "service/schema/fault_detail.h"

#include <stdsoap2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "common/text.h"
#include "service/schema/wire_text.h"

namespace {

struct Entity {
  char byte;
  std::string_view name;
};

constexpr std::array kEntities{Entity{'&', "amp"}, Entity{'<', "lt"}, Entity{'>', "gt"}};

constexpr char32_t kFirstNonAscii = 0x80;

bool isBlank(char32_t character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

/// A character of the detail's wire form as XML. `leading` says whether only blanks come before it, which a reader
/// would skip on its way to the first element; as references, they are text.
std::string escape(char32_t character, bool leading) {
  const auto* entity = std::ranges::find(kEntities, character, [](const Entity& e) { return char32_t(e.byte); });
  if (entity != kEntities.end()) return text::cat('&', entity->name, ';');
  if (character >= kFirstNonAscii || (leading && isBlank(character)))
    return text::cat("&#", std::uint32_t{character}, ';');
  return {static_cast<char>(character)};
}

/// The character that the text between "&" and ";" stands for.
std::optional<char32_t> referredCharacter(std::string_view name) {
  if (name.starts_with('#')) {
    if (const auto number = text::toNumber<std::uint32_t>(name.substr(1))) return char32_t{*number};
    return std::nullopt;
  }
  const auto* entity = std::ranges::find(kEntities, name, &Entity::name);
  if (entity == kEntities.end()) return std::nullopt;
  return entity->byte;
}

}  // namespace

const char* escapeFaultDetail(soap* context, std::string_view detail) {
  std::string escaped;
  bool leading = true;
  for (const char32_t character : wireCharacters(detail)) {
    leading = leading && isBlank(character);
    escaped += escape(character, leading);
  }
  return soap_strdup(context, escaped.c_str());
}

std::string faultDetail(soap* context) {
  std::string detail;
  for (std::string_view rest = text::orEmpty(soap_fault_detail(context)); !rest.empty();) {
    const auto end = rest.starts_with('&') ? rest.find(';') : rest.npos;
    const auto character = end == rest.npos ? std::nullopt : referredCharacter(rest.substr(1, end - 1));
    if (character) {
      appendStored(detail, *character);
    } else {
      detail += rest.front();
    }
    rest.remove_prefix(character ? end + 1 : 1);
  }
  return detail;
}

std::string noRecord(std::string_view kind, int id) {
  return text::cat("No available ", kind, " record exists for ", kind, " (id = ", id, ").");
}

std::string noRecord(std::string_view kind) { return text::cat("No available ", kind, " record exists."); }
