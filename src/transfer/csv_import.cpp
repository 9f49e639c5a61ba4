#include "transfer/csv_import.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "core/csv_reader.hpp"
#include "core/regular_file.hpp"
#include "core/runtime.hpp"
#include "core/utf8_check.hpp"
#include "db/model/statement_run.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/values/bound_value.hpp"
#include "transfer/file_errors.hpp"

namespace quorvel::transfer {
namespace {

// One field to one column, fixed for the whole import.
struct Target {
  std::size_t position = 0;
  std::string column{};
};

// Takes the fields' texts: a record's fields are read anew for the next one,
// and a field of many megabytes is then held once, not twice.
std::vector<db::BoundValue> row_of(std::vector<std::string>& fields, const std::vector<Target>& targets) {
  std::vector<db::BoundValue> row;
  row.reserve(targets.size());
  for (const Target& target : targets) {
    // A missing or empty field is NULL; any other text goes as written, for
    // the database to convert to the column's type. A field that is not
    // UTF-8 holds raw bytes (a MySQL export writes its binary values so),
    // which go as bytes, for the engine to store unchanged or refuse.
    if (target.position >= fields.size() || fields[target.position].empty()) {
      row.push_back(db::BoundValue{});
    } else {
      std::string& field = fields[target.position];
      const db::BoundKind kind = core::is_valid_utf8(field) ? db::BoundKind::kText : db::BoundKind::kBytes;
      row.push_back(db::BoundValue{.kind = kind, .text = std::move(field)});
    }
  }
  return row;
}

}  // namespace

std::uint64_t import_csv_file(core::Runtime& runtime, db::LiveConnection& connection,
                              const ImportCsvRequest& request) {
  if (std::optional<std::string> refusal = core::not_regular_file_refusal(request.file_path)) {
    throw core::AppError::store(std::move(*refusal));
  }
  std::ifstream file(request.file_path, std::ios::binary);
  if (!file) throw core::AppError::store(system_error_text(errno));
  core::CsvReader reader(file, core::CsvReadOptions{.delimiter = ',', .fields_may_be_bytes = true});

  std::vector<std::string> fields;
  std::vector<std::string> header;
  if (request.has_header && reader.next_record(fields)) header = fields;
  // Column names are text, whatever the values may hold.
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (!core::is_valid_utf8(header[i])) {
      throw core::AppError::store(fmt::format("CSV error: field {} of the header is not valid UTF-8", i + 1));
    }
  }
  if (!request.has_header && request.column_mapping.empty()) {
    throw core::AppError::query("Column mapping required when CSV has no header");
  }
  std::vector<Target> targets;
  if (!request.column_mapping.empty()) {
    for (std::size_t i = 0; i < request.column_mapping.size(); ++i) {
      targets.push_back({.position = i, .column = request.column_mapping[i].second});
    }
  } else {
    for (std::size_t i = 0; i < header.size(); ++i) targets.push_back({.position = i, .column = header[i]});
  }
  std::vector<std::string> columns;
  for (const Target& target : targets) columns.push_back(target.column);

  const std::uint32_t timeout_secs =
      std::visit([](const auto& engine) { return engine.timeout_secs; }, connection.provider);
  std::uint64_t inserted = 0;
  std::vector<std::vector<db::BoundValue>> batch;
  const auto send_batch = [&] {
    core::CancelToken cancel;
    const auto guard =
        runtime.cancel_after(cancel, std::chrono::seconds(db::effective_timeout_secs(timeout_secs)));
    db::insert_table_row_batch(connection, request.table, columns, batch, cancel);
    inserted += batch.size();
    batch.clear();
  };
  for (;;) {
    bool more = false;
    try {
      more = reader.next_record(fields);
    } catch (const core::AppError&) {
      // The records before the unreadable one go in, as they would have one
      // by one.
      if (!batch.empty()) send_batch();
      throw;
    }
    if (!more) break;
    // Refused before the first row is sent, not before the file is read: an
    // empty file imports nothing on any connection.
    if (inserted == 0 && batch.empty()) db::refuse_on_read_only(connection, "inserting rows");
    batch.push_back(row_of(fields, targets));
    if (batch.size() == kImportBatchRows) send_batch();
  }
  if (!batch.empty()) send_batch();
  return inserted;
}

}  // namespace quorvel::transfer
