// Browsing, paging and editing the tables of an open connection: the schema
// browser's catalog commands, the data grid's page, its row edits and change
// sets. Each finds the live connection (the registry is locked for the look-up
// only) and calls one provider operation; the shared reference keeps the
// connection usable until the call ends, even after a disconnect.

#include <chrono>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "commands/statement_preview.hpp"
#include "core/runtime.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/provider/table_page.hpp"
#include "db/sql/row_change_json.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::commands {
namespace {

// The look-up throws NotConnected when the id has no open connection, so the commands below need
// no null test. Written inside a call, as in open_connection(state, id)->provider, the returned
// temporary lives until that full expression ends, which holds the connection through the whole
// provider call.
db::SharedLiveConnection open_connection(app::AppState& state, const std::string& connection_id) {
  return db::lookup_live_connection(*state.connections, connection_id);
}

// std::visit needs the same return type from every alternative of the provider variant, so an
// engine added to it must carry a timeout_secs of the same type or this stops compiling. The
// result is the raw setting; with_time_out passes it through effective_timeout_secs before use.
std::uint32_t connection_timeout_secs(const db::LiveConnection& connection) {
  return std::visit([](const auto& engine) { return engine.timeout_secs; }, connection.provider);
}

// Runs `operation(connection, cancel)` with `cancel` cancelled when the
// connection's time-out passes: the engine interrupts the statement in
// flight and the operation fails with "Query timeout".
template <typename Operation>
auto with_time_out(app::AppState& state, const std::string& connection_id, Operation operation) {
  // A named reference is needed here because the connection must outlast several statements.
  // Locals are destroyed in reverse order: the guard first, then the token, then the connection.
  const db::SharedLiveConnection connection = open_connection(state, connection_id);
  core::CancelToken cancel;
  // The time-out is set after the look-up and before the operation. The guard needs a name: a
  // discarded one would be destroyed at this semicolon, before the operation had begun.
  const auto guard = state.app.runtime().cancel_after(
      cancel, std::chrono::seconds(db::effective_timeout_secs(connection_timeout_secs(*connection))));
  // The operation gets references to locals of this call, so it must not keep them past its
  // return. The plain auto return type hands its result back by value.
  return operation(*connection, cancel);
}

db::EngineInfo get_connection_engine_info(app::AppState& state, const std::string& connection_id) {
  return db::connection_engine_info(*open_connection(state, connection_id)).info;
}

// The catalog reads pass the provider alone, with no cancel token; with_time_out serves the row
// edits and their preview.
std::vector<std::string> get_databases(app::AppState& state, const std::string& connection_id) {
  return db::read_databases(open_connection(state, connection_id)->provider);
}

// An empty optional is passed on as an ordinary answer, distinct from the exception for a
// connection that is not open.
std::optional<std::string> get_current_database(app::AppState& state, const std::string& connection_id) {
  return db::read_current_database(open_connection(state, connection_id)->provider);
}

std::vector<db::SchemaInfo> get_schemas(app::AppState& state, const std::string& connection_id,
                                        const std::string& database) {
  return db::read_schemas(open_connection(state, connection_id)->provider, database);
}

std::vector<db::TableInfo> get_tables(app::AppState& state, const std::string& connection_id,
                                      const std::string& schema) {
  return db::read_tables(open_connection(state, connection_id)->provider, schema);
}

std::vector<db::ColumnInfo> get_columns(app::AppState& state, const std::string& connection_id,
                                        const std::string& schema, const std::string& table) {
  return db::read_columns(open_connection(state, connection_id)->provider, schema, table);
}

db::TableStructure get_table_structure(app::AppState& state, const std::string& connection_id,
                                       const std::string& schema, const std::string& table) {
  return db::read_table_structure(open_connection(state, connection_id)->provider, schema, table);
}

// {"<table>": TableStructure, ...}, keyed by the names as requested.
core::RawJson get_table_structures_batch(app::AppState& state, const std::string& connection_id,
                                         const std::string& schema, const std::vector<std::string>& tables) {
  // One provider call covers the whole list, instead of one call per table as get_table_structure
  // would need. The object's entries follow the order of this result.
  const db::NamedStructures structures =
      db::read_table_structures(open_connection(state, connection_id)->provider, schema, tables);
  // The object is written by hand around the serialised structures: tables a and b give
  // {"a":...,"b":...}, and an empty result gives {}.
  core::RawJson out{"{"};
  bool first = true;
  for (const auto& [name, structure] : structures) {
    // The comma goes before each entry except the first, so none trails before the closing brace.
    if (!first) out.text.push_back(',');
    first = false;
    // No quotes are added here, so the table name must go through append_json_string to become a
    // valid key.
    core::append_json_string(out.text, name);
    out.text.push_back(':');
    core::write_json(out.text, structure);
  }
  out.text.push_back('}');
  return out;
}

// Reads the page first and then records its values in the PII session under this connection's id.
// If the read throws, nothing is recorded. Filter and order are optional and reach the provider as
// they came.
db::TablePage fetch_table_page(app::AppState& state, const std::string& connection_id, const db::TableRef& table,
                               std::uint64_t offset, std::uint64_t limit, const std::optional<std::string>& filter,
                               const std::optional<std::string>& order_by) {
  db::TablePage page = db::read_table_page(*open_connection(state, connection_id), table, offset, limit, filter,
                                           order_by);
  {
    // This is the session the streamed chat builds its prompt and unmasks its reply with. It is
    // locked only after the database read, and the inner block releases it before the return, so a
    // slow query does not hold it.
    auto pii = pii::lock_pii_session(*state.pii_session);
    pii::pii_track_result_values(*pii, connection_id, page.columns, page.rows);
  }
  return page;
}

// Takes the same request as apply_dml_changes and answers with the same type, so the caller can
// treat both results alike. The lambda may capture by reference because with_time_out runs it
// before returning.
StatementPreview preview_dml_changes(app::AppState& state, const db::DmlChangeRequest& request) {
  return with_time_out(state, request.connection_id, [&](db::LiveConnection& connection, const auto& cancel) {
    return StatementPreview{db::preview_row_changes(connection, request, cancel)};
  });
}

// The connection id comes from inside the request, and the cancel token goes down with it so that
// a time-out can interrupt the changes while they run.
StatementPreview apply_dml_changes(app::AppState& state, const db::DmlChangeRequest& request) {
  return with_time_out(state, request.connection_id, [&](db::LiveConnection& connection, const auto& cancel) {
    return StatementPreview{db::apply_row_changes(connection, request, cancel)};
  });
}

// Rows are picked by values of a single key column. The values stay raw JSON here, and the
// provider's number is returned unchanged.
std::uint64_t delete_rows(app::AppState& state, const std::string& connection_id, const db::TableRef& table,
                          const std::string& pk_column, const std::vector<core::RawJson>& pk_values) {
  return with_time_out(state, connection_id, [&](db::LiveConnection& connection, const auto& cancel) {
    return db::delete_table_rows(connection, table, pk_column, pk_values, cancel);
  });
}

// The cell is addressed by a key pair and a column: pkColumn "id", pkValue 7 and column "name"
// point at one field. Key and new value stay raw JSON, so a null and the string "null" are still
// different when they reach the provider.
std::uint64_t update_cell(app::AppState& state, const std::string& connection_id, const db::TableRef& table,
                          const std::string& pk_column, const core::RawJson& pk_value, const std::string& column,
                          const core::RawJson& value) {
  return with_time_out(state, connection_id, [&](db::LiveConnection& connection, const auto& cancel) {
    return db::update_table_cell(connection, table, pk_column, pk_value, column, value, cancel);
  });
}

// Both lists are passed on in the caller's order, with the values as raw JSON.
std::uint64_t insert_row(app::AppState& state, const std::string& connection_id, const db::TableRef& table,
                         const std::vector<std::string>& columns, const std::vector<core::RawJson>& values) {
  return with_time_out(state, connection_id, [&](db::LiveConnection& connection, const auto& cancel) {
    return db::insert_table_rows(connection, table, columns, values, cancel);
  });
}

}  // namespace

// The argument readers of each entry must stand in the order of the function's parameters, while
// the quoted names are the keys the front end sends.
void register_browse_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::async_command;
  // One reader is shared by the commands that take the connection id as an argument of its own.
  const auto id = named<std::string>("connectionId");
  table.add(async_command("get_connection_engine_info", &get_connection_engine_info, state(), id));
  table.add(async_command("get_databases", &get_databases, state(), id));
  table.add(async_command("get_current_database", &get_current_database, state(), id));
  table.add(async_command("get_schemas", &get_schemas, state(), id, named<std::string>("database")));
  table.add(async_command("get_tables", &get_tables, state(), id, named<std::string>("schema")));
  // Schema and table are both strings, so swapping these two readers would still compile and would
  // query the wrong names.
  table.add(async_command("get_columns", &get_columns, state(), id, named<std::string>("schema"),
                          named<std::string>("table")));
  table.add(async_command("get_table_structure", &get_table_structure, state(), id, named<std::string>("schema"),
                          named<std::string>("table")));
  table.add(async_command("get_table_structures_batch", &get_table_structures_batch, state(), id,
                          named<std::string>("schema"), named<std::vector<std::string>>("tables")));
  table.add(async_command("fetch_table_page", &fetch_table_page, state(), id, named<db::TableRef>("table"),
                          named<std::uint64_t>("offset"), named<std::uint64_t>("limit"),
                          named<std::optional<std::string>>("filter"), named<std::optional<std::string>>("orderBy")));
  // No id reader here or for apply_dml_changes: the request carries its own connection id.
  table.add(async_command("preview_dml_changes", &preview_dml_changes, state(),
                          named<db::DmlChangeRequest>("request")));
  table.add(async_command("apply_dml_changes", &apply_dml_changes, state(), named<db::DmlChangeRequest>("request")));
  table.add(async_command("delete_rows", &delete_rows, state(), id, named<db::TableRef>("table"),
                          named<std::string>("pkColumn"), named<std::vector<core::RawJson>>("pkValues")));
  // pkColumn and column share a type, as do pkValue and value, so only the order of the readers
  // keeps key and new content apart.
  table.add(async_command("update_cell", &update_cell, state(), id, named<db::TableRef>("table"),
                          named<std::string>("pkColumn"), named<core::RawJson>("pkValue"), named<std::string>("column"),
                          named<core::RawJson>("value")));
  table.add(async_command("insert_row", &insert_row, state(), id, named<db::TableRef>("table"),
                          named<std::vector<std::string>>("columns"), named<std::vector<core::RawJson>>("values")));
}

}  // namespace quorvel::commands
