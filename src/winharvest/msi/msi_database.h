// Read access to the database inside a Windows Installer package. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winharvest/base/progress.h"

/// A row. Fields count from 1; a null field, like one beyond the last, reads as empty and as 0.
class MsiRecord {
 public:
  explicit MsiRecord(std::vector<std::string> fields) : fields_(std::move(fields)) {}

  std::string GetStringField(std::size_t index) const { return index <= fields_.size() ? fields_[index - 1] : ""; }
  std::int32_t GetIntegerField(std::size_t index) const;

 private:
  std::vector<std::string> fields_;
};

class MsiDatabase {
 public:
  /// Nothing if the file is not a readable package.
  static std::optional<MsiDatabase> open(const std::string& path);

  /// No rows if the query fails, as it does on a table that the package lacks; `progress` is warned of that.
  std::vector<MsiRecord> query(const std::string& sql, Progress progress = {}) const;
  bool FCheckTableColumnExists(std::string_view table, std::string_view column) const;

  /// Copies a stream into a file. False if the package has no such stream or it cannot be read.
  bool FetchCabinetStream(const std::string& name, const std::string& file) const;

  /// The word of the summary information that says how the source files are laid out.
  int sourceType() const;

 private:
  explicit MsiDatabase(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}

  std::shared_ptr<void> handle_;
};
