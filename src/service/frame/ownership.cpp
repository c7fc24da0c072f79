#include "service/frame/ownership.h"

#include <optional>

#include "common/conf_reader.h"
#include "libqmcgen/safe_string.h"
#include "service/frame/request.h"

namespace {

std::optional<Ownership> configuredOwnership(const Request& request) {
  ConfReader reader;
  Ownership ownership;
  std::string digits;
  if (reader.getValue("qmrepod.defaultUserName", ownership.user) != ConfReader::kFound ||
      reader.getValue("qmrepod.defaultGroupName", ownership.group) != ConfReader::kFound ||
      reader.getValue("qmrepod.defaultPermissions", digits) != ConfReader::kFound) {
    request.log(text::cat(": qmconf failed. ", reader.errorText(), '.'));
    return std::nullopt;
  }

  long mode = 0;
  if (safe_strtol(digits.c_str(), nullptr, 8, &mode) != 0) {
    request.log(text::cat(": safe_strtol failed to convert '", digits, "'."));
    return std::nullopt;
  }
  ownership.userPerm = mode >> 6 & 7;
  ownership.groupPerm = mode >> 3 & 7;
  ownership.otherPerm = mode & 7;
  return ownership;
}

}  // namespace

Ownership getDefaultOwnership(const Request& request, std::string_view kind) {
  if (const auto ownership = configuredOwnership(request)) return *ownership;
  request.log(text::cat(": Failed to get default ownership and permissions.  ", kind, " will be owned by user '",
                        kBuiltInOwner, "'."));
  return {kBuiltInOwner, kBuiltInOwner, 6, 6, 6};
}
