// Moving rows between files and the tables of an open connection:
// `import_csv`, `import_sql_inserts` and `export_data`. Each finds the live
// connection (the registry is locked for the look-up only) and hands it to
// the transfer area, which holds its own reference for the whole run.

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "db/provider/live_connection.hpp"
#include "store/records.hpp"
#include "transfer/csv_import.hpp"
#include "transfer/data_export.hpp"
#include "transfer/sql_insert_import.hpp"

namespace quorvel::commands {
namespace {

std::uint64_t import_csv(app::AppState& state, const transfer::ImportCsvRequest& request) {
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, request.connection_id);
  return transfer::import_csv_file(state.app.runtime(), *connection, request);
}

transfer::ImportSqlInsertsResult import_sql_inserts(app::AppState& state,
                                                    const transfer::ImportSqlInsertsRequest& request) {
  const std::uint32_t timeout_secs =
      store::store_get_connection(*state.store.current(), request.connection_id).timeout_secs;
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, request.connection_id);
  return transfer::import_sql_insert_file(state.app.runtime(), *connection, request, timeout_secs);
}

std::uint64_t export_data(app::AppState& state, const transfer::ExportRequest& request) {
  const store::ConnectionRecord record = store::store_get_connection(*state.store.current(), request.connection_id);
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, request.connection_id);
  return transfer::export_to_file(state.app.runtime(), *connection, request, record.timeout_secs, record.db_type);
}

}  // namespace

void register_transfer_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("import_csv", &import_csv, state(), named<transfer::ImportCsvRequest>("request")));
  table.add(app::async_command("import_sql_inserts", &import_sql_inserts, state(),
                               named<transfer::ImportSqlInsertsRequest>("request")));
  table.add(app::async_command("export_data", &export_data, state(), named<transfer::ExportRequest>("request")));
}

}  // namespace quorvel::commands
