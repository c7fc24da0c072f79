// What the data of a stack instruction names, and the look-ups that its validation and its size estimate share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libqmrepo/applications/apps.h"
#include "libqmrepo/files/file_records.h"
#include "service/frame/request.h"

enum class StackSubject { ServerRoles, Pathname, Package, PackageGroup, Filetype, File, Application };

/// Throws a client fault for an instruction that the service cannot look into.
StackSubject subjectOf(std::string_view instruction);

/// The number that the text begins with; 0 if there is none or it is too large.
int stringToInt(const std::string& text);

/// The phrase for a failed read of a package, a file or the like.
std::string failedToGetData(std::string_view kind, int id);

/// An instruction's data, read as a name or an id in a family. A failed read is thrown as a Fault.
struct StackData {
  /// Throws a client fault unless the data begins with a positive number.
  int id(std::string_view kind) const;

  /// The newest file of that path.
  std::optional<int> fileOfPath() const;
  std::optional<QMFileInfo> file(int fileID) const;
  std::optional<QMAppInfo> application(int applicationID) const;
  /// The total size in the family's summary.
  std::optional<std::int64_t> packageGroupSize() const;
  std::optional<std::int64_t> filetypeSize() const;

  /// "family (id = N)."
  std::string family() const;

  const Request& request;
  int familyID;
  std::string data;
};

template <class Row>
std::optional<Row> firstOf(std::vector<Row> rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}
