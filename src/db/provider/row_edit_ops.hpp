#pragma once
// The operations that change table rows: one row inserted, one cell edited,
// rows deleted by key, and a change set of one table previewed or applied in
// one transaction. Values are bound when statements run; the previews show
// the same statements with literals. The four writing operations are refused
// at once on a read-only connection.

#include <cstdint>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "core/record.hpp"
#include "db/model/engine_session.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sql/row_change_sql.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::db {

struct DmlChangeRequest {
  std::string connection_id{};
  TableRef table{};
  std::string pk_column{};
  std::vector<DmlRowUpdate> updates{};
  std::vector<core::RawJson> deletes{};
  std::vector<DmlRowInsert> inserts{};
};

constexpr auto record_description(const DmlChangeRequest*) {
  using R = DmlChangeRequest;
  return core::describe_record<R>("DmlChangeRequest", core::required("connectionId", &R::connection_id),
                                  core::required("table", &R::table), core::required("pkColumn", &R::pk_column),
                                  core::required("updates", &R::updates), core::required("deletes", &R::deletes),
                                  core::required("inserts", &R::inserts));
}

// Every function below runs under `cancel`, which the caller arms with the
// connection's time-out; a run stopped by it fails with Query "Query
// timeout" and leaves nothing applied. Failures are core::AppError.

// Inserts one row; the rows the engine reports inserted.
std::uint64_t insert_table_rows(LiveConnection& connection, const TableRef& table,
                                const std::vector<std::string>& columns, const std::vector<core::RawJson>& values,
                                const core::CancelToken& cancel);

// Inserts `rows` (one bound value per column each) in one transaction,
// several rows to a statement, and commits them. At a failing row the rows
// before it are committed all the same (run again first where the server
// ended the whole transaction) and the failure is thrown as
// `insert_table_rows` reports it for that row alone, so a caller sending a
// file in batches leaves the table as row-by-row commits would. Refused at
// once on a read-only connection ("inserting rows").
void insert_table_row_batch(LiveConnection& connection, const TableRef& table, const std::vector<std::string>& columns,
                            const std::vector<std::vector<BoundValue>>& rows, const core::CancelToken& cancel);

// Sets one column of the row whose key is `key_value`; the rows changed (0
// when no row has the key). An edit that would change more than one row
// (the key is not unique) is rolled back and fails.
std::uint64_t update_table_cell(LiveConnection& connection, const TableRef& table, const std::string& key_column,
                                const core::RawJson& key_value, const std::string& column,
                                const core::RawJson& value, const core::CancelToken& cancel);

// Deletes the rows whose key is in `key_values`; the rows deleted. A delete
// that would remove more rows than distinct keys were given is rolled back
// and fails.
std::uint64_t delete_table_rows(LiveConnection& connection, const TableRef& table, const std::string& key_column,
                                const std::vector<core::RawJson>& key_values, const core::CancelToken& cancel);

// The statements of a change set, built over the table's current columns.
std::vector<RowStatement> plan_row_changes(DbProvider& provider, const DmlChangeRequest& request,
                                           const core::CancelToken& cancel);

// The preview texts of the change set; allowed on a read-only connection.
std::vector<std::string> preview_row_changes(LiveConnection& connection, const DmlChangeRequest& request,
                                             const core::CancelToken& cancel);

// Runs the change set in one transaction and returns its preview texts. Any
// failing statement, and any UPDATE or DELETE that changes another number of
// rows than it names, rolls everything back and fails.
std::vector<std::string> apply_row_changes(LiveConnection& connection, const DmlChangeRequest& request,
                                           const core::CancelToken& cancel);

// Runs `work` on an engine session of `provider`; when `cancel` stopped it,
// the failure becomes Query "Query timeout".
void run_in_engine_session(DbProvider& provider, const core::CancelToken& cancel, const EngineSessionWork& work);

}  // namespace quorvel::db
