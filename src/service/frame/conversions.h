// The records that several domains send. A conversion has the shape that Request::fill expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/files/file_records.h"
#include "service/frame/request.h"
#include "serviceStub.h"

inline constexpr auto toSoapID = [](const Request&, const auto& record, int& id) { id = record.getID(); };

void toSoapFileInfo(const Request& request, const QMFileInfo& file, t__FileInfo& info);

/// A family has no release, so that stays absent.
void toSoapNVRA(const Request& request, const QMFamily& family, t__NVRA& nvra);

/// Sets the members `user`, `group` and `perm` of an element.
void toSoapOwnership(const Request& request, const auto& record, auto& info) {
  info.user = request.copy(record.getUserName());
  info.group = request.copy(record.getGroupName());
  info.perm.user = record.getUserPermissions();
  info.perm.group = record.getGroupPermissions();
  info.perm.other = record.getOthersPermissions();
}

/// Every field between commas, empty ones included; an empty text has none.
std::vector<std::string> splitAtCommas(std::string_view list);
