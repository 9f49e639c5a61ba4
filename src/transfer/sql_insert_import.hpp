#pragma once
// Running the INSERT statements of an SQL file (a dump, an SQL export) that
// write to one table of an open connection (`import_sql_inserts`). Other
// statements are left out, never rewritten or redirected.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine_profile.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::core {
class Runtime;
}
namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::transfer {

struct ImportSqlInsertsRequest {
  std::string connection_id{};
  db::TableRef table{};
  std::string file_path{};
  // True: left-out statements only count in `skipped`; false: each adds a
  // message to `errors` instead.
  bool skip_non_matching = true;
};

constexpr auto record_description(const ImportSqlInsertsRequest*) {
  using R = ImportSqlInsertsRequest;
  return core::describe_record<R>("ImportSqlInsertsRequest", core::required("connectionId", &R::connection_id),
                                  core::required("table", &R::table), core::required("filePath", &R::file_path),
                                  core::field("skipNonMatching", &R::skip_non_matching));
}

struct ImportSqlInsertsResult {
  std::uint32_t imported = 0;  // statements that ran, not rows
  std::uint32_t skipped = 0;
  std::vector<std::string> errors{};
  bool operator==(const ImportSqlInsertsResult&) const = default;
};

constexpr auto record_description(const ImportSqlInsertsResult*) {
  using R = ImportSqlInsertsResult;
  return core::describe_record<R>("ImportSqlInsertsResult", core::field("imported", &R::imported),
                                  core::field("skipped", &R::skipped), core::field("errors", &R::errors));
}

// Which statements of `statements` run: the INSERTs aimed at `table` (an
// unqualified target standing in `unqualified_schema`), in order, read as
// `engine` reads them. Fills the counts and messages of the left-out ones
// into `result`.
std::vector<std::string> keep_insert_statements(const std::vector<std::string>& statements, const db::TableRef& table,
                                                std::string_view unqualified_schema, bool skip_non_matching,
                                                ImportSqlInsertsResult& result,
                                                std::optional<db::EngineKind> engine = std::nullopt);

// Reads the file and runs the kept statements one by one outside a
// transaction, stopping at the first failure (reported as the last entry of
// `errors`), within `timeout_secs` for the whole run. Throws core::AppError:
// Store for the file, ReadOnly (nothing run) when the connection is
// read-only and a statement is kept, Query "Query timeout".
ImportSqlInsertsResult import_sql_insert_file(core::Runtime& runtime, db::LiveConnection& connection,
                                              const ImportSqlInsertsRequest& request, std::uint32_t timeout_secs);

}  // namespace quorvel::transfer
