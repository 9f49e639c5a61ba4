#pragma once
// Appending the records of a CSV file to a table of an open connection
// (`import_csv`): header and column mapping, empty fields as NULL, texts
// exactly as read, rows sent in committed batches. Not for new file
// databases, which read CSV themselves.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::core {
class Runtime;
}
namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::transfer {

struct ImportCsvRequest {
  std::string connection_id{};
  db::TableRef table{};
  std::string file_path{};
  // [source, target] pairs; the i-th field feeds the i-th target, whatever
  // the source says.
  std::vector<std::pair<std::string, std::string>> column_mapping{};
  bool has_header = false;
};

constexpr auto record_description(const ImportCsvRequest*) {
  using R = ImportCsvRequest;
  return core::describe_record<R>("ImportCsvRequest", core::required("connectionId", &R::connection_id),
                                  core::required("table", &R::table), core::required("filePath", &R::file_path),
                                  core::required("columnMapping", &R::column_mapping),
                                  core::required("hasHeader", &R::has_header));
}

// Rows per transaction: large enough that commits stop dominating, small
// enough that a batch's rows are a modest amount of memory.
inline constexpr std::size_t kImportBatchRows = 1000;

// Reads `request.file_path` and inserts its records into `request.table` of
// `connection`; returns the rows inserted. Each batch of up to
// kImportBatchRows rows runs on one engine session under the connection's
// time-out (armed on `runtime`). A failure leaves the rows before it
// committed and throws: core::AppError Store (the file, or the CSV reader's
// message), Query "Column mapping required when CSV has no header",
// ReadOnly at the first record on a read-only connection, or the failing
// row's error.
std::uint64_t import_csv_file(core::Runtime& runtime, db::LiveConnection& connection,
                              const ImportCsvRequest& request);

}  // namespace quorvel::transfer
