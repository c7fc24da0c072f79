#include "winharvest/msi/msi_database.h"

#include <libmsi.h>

#include <array>

#include "winharvest/base/disk.h"

namespace {

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

LibmsiDatabase* database(const std::shared_ptr<void>& handle) { return static_cast<LibmsiDatabase*>(handle.get()); }

Owned<LibmsiQuery> openView(LibmsiDatabase* database, const std::string& sql, Progress progress = {}) {
  g_autoptr(GError) error = nullptr;
  Owned<LibmsiQuery> view(libmsi_query_new(database, sql.c_str(), &error));
  if (!view) progress.warn("Error ", error ? error->code : -1, " opening view with query:", sql, ".\n");
  return view;
}

MsiRecord copyOf(const LibmsiRecord* record) {
  std::vector<std::string> fields;
  for (guint field = 1; field <= libmsi_record_get_field_count(record); ++field) {
    g_autofree gchar* value = libmsi_record_get_string(record, field);
    fields.emplace_back(text::orEmpty(value));
  }
  return MsiRecord(std::move(fields));
}

}  // namespace

std::int32_t MsiRecord::GetIntegerField(std::size_t index) const {
  return text::toNumber<std::int32_t>(GetStringField(index)).value_or(0);
}

std::optional<MsiDatabase> MsiDatabase::open(const std::string& path) {
  // The library logs a warning for every table that is asked for and absent, which is the normal case.
  g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  LibmsiDatabase* opened = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr);
  if (!opened) return std::nullopt;
  return MsiDatabase(std::shared_ptr<void>(opened, Unref()));
}

std::vector<MsiRecord> MsiDatabase::query(const std::string& sql, Progress progress) const {
  const auto view = openView(database(handle_), sql, progress);
  if (!view) return {};
  if (!libmsi_query_execute(view.get(), nullptr, nullptr)) {
    progress.warn("Failed to execute view.\n");
    return {};
  }
  std::vector<MsiRecord> rows;
  while (const Owned<LibmsiRecord> record{libmsi_query_fetch(view.get(), nullptr)})
    rows.push_back(copyOf(record.get()));
  return rows;
}

bool MsiDatabase::FCheckTableColumnExists(std::string_view table, std::string_view column) const {
  return openView(database(handle_), text::cat("SELECT ", column, " FROM ", table)) != nullptr;
}

bool MsiDatabase::FetchCabinetStream(const std::string& name, const std::string& file) const {
  const auto view = openView(database(handle_), "SELECT Data FROM _Streams WHERE Name = ?");
  const Owned<LibmsiRecord> parameter(libmsi_record_new(1));
  libmsi_record_set_string(parameter.get(), 1, name.c_str());
  if (!view || !libmsi_query_execute(view.get(), parameter.get(), nullptr)) return false;
  const Owned<LibmsiRecord> record(libmsi_query_fetch(view.get(), nullptr));
  const Owned<GInputStream> stream(record ? libmsi_record_get_stream(record.get(), 1) : nullptr);
  if (!stream) return false;
  disk::write(file, "");
  std::array<char, 65536> block;
  gssize count = 0;
  while ((count = g_input_stream_read(stream.get(), block.data(), block.size(), nullptr, nullptr)) > 0) {
    disk::append(file, std::string_view(block.data(), count));
  }
  return count == 0;
}

int MsiDatabase::sourceType() const {
  const Owned<LibmsiSummaryInfo> summary(libmsi_summary_info_new(database(handle_), 0, nullptr));
  return summary ? std::max(libmsi_summary_info_get_int(summary.get(), LIBMSI_PROPERTY_SOURCE, nullptr), 0) : 0;
}
