#pragma once
// The request of `export_data`: what to export (a query or a whole table),
// the file format and, for SQL output, its options.

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::transfer {

enum class ExportFormat { kCsv, kJson, kSql };

constexpr auto enum_description(const ExportFormat*) {
  return core::describe_enum<ExportFormat, 3>(
      "ExportFormat", {{{ExportFormat::kCsv, "csv"}, {ExportFormat::kJson, "json"}, {ExportFormat::kSql, "sql"}}});
}

enum class SqlExportVariant { kInsertBatch, kCopyPostgres };

constexpr auto enum_description(const SqlExportVariant*) {
  return core::describe_enum<SqlExportVariant, 2>(
      "SqlExportVariant",
      {{{SqlExportVariant::kInsertBatch, "insertBatch"}, {SqlExportVariant::kCopyPostgres, "copyPostgres"}}});
}

struct SqlExportOptions {
  std::uint32_t batch_size = 100;  // rows per INSERT; 0 counts as 1; at most 1,000 on SQL Server, 1 on Oracle
  bool include_truncate = false;   // empty the target table first
  SqlExportVariant format_variant = SqlExportVariant::kInsertBatch;
};

constexpr auto record_description(const SqlExportOptions*) {
  using O = SqlExportOptions;
  return core::describe_record<O>("SqlExportOptions", core::field("batchSize", &O::batch_size),
                                  core::field("includeTruncate", &O::include_truncate),
                                  core::field("formatVariant", &O::format_variant));
}

struct ExportRequest {
  std::string connection_id{};
  std::optional<std::string> sql{};  // wins over `table` for the rows
  // The table to export without `sql`; in SQL output the statements' target.
  std::optional<db::TableRef> table{};
  ExportFormat format = ExportFormat::kCsv;
  std::string file_path{};
  std::optional<SqlExportOptions> sql_options{};
};

constexpr auto record_description(const ExportRequest*) {
  using R = ExportRequest;
  return core::describe_record<R>("ExportRequest", core::required("connectionId", &R::connection_id),
                                  core::field("sql", &R::sql), core::field("table", &R::table),
                                  core::required("format", &R::format), core::required("filePath", &R::file_path),
                                  core::field("sqlOptions", &R::sql_options));
}

}  // namespace quorvel::transfer
