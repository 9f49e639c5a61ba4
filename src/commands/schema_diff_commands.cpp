// The commands that compare a repository with the live database: the table
// comparison and drift report, the pending changes, and discarding chosen
// tables' changes on the database.

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "commands/schema_command_support.hpp"
#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/provider/db_provider.hpp"
#include "schema/diff/table_comparison.hpp"
#include "schema/publish/discard_changes.hpp"
#include "schema/publish/pending_changes.hpp"
#include "schema/repo_files.hpp"

namespace quorvel::commands {
namespace {

struct GetPendingChangesRequest {
  std::string connection_id{};
  std::string project_path{};
  // A snapshot the caller already holds; it is offered to `resolve_live_snapshot`, which also
  // receives a way to capture a new one.
  std::optional<schema::SchemaSnapshot> live_snapshot{};
  bool include_live_snapshot = false;
};

// Only the connection and the project path are marked as required; the two snapshot fields are
// described as plain fields.
constexpr auto record_description(const GetPendingChangesRequest*) {
  using R = GetPendingChangesRequest;
  return core::describe_record<R>("GetPendingChangesRequest", core::required("connectionId", &R::connection_id),
                                  core::required("projectPath", &R::project_path),
                                  core::field("liveSnapshot", &R::live_snapshot),
                                  core::field("includeLiveSnapshot", &R::include_live_snapshot));
}

// Compares the tables in the repository's snapshot file with a fresh capture. The connection is
// resolved and captured first, so a closed connection fails before the repository is read.
schema::SnapshotDiffResult diff_snapshots_cmd(app::AppState& state, const std::string& connection_id,
                                              const std::string& project_path) {
  const SchemaConnection connection = resolve_schema_connection(state, connection_id);
  const schema::SchemaSnapshot live = capture_connection_schema(connection);
  const schema::SchemaSnapshot stored =
      schema::read_schema_snapshot_file(schema::open_schema_repo_paths(project_path).snapshot);
  return schema::diff_snapshots(stored.tables, live);
}

schema::SnapshotDiffResult check_schema_drift_cmd(app::AppState& state, const std::string& connection_id,
                                                  const std::string& project_path) {
  const SchemaConnection connection = resolve_schema_connection(state, connection_id);
  const schema::SchemaSnapshot live = capture_connection_schema(connection);
  // Hands over the project path instead of a loaded snapshot, so reading the repository's side is
  // left to the drift check.
  return schema::check_repo_drift(project_path, live);
}

schema::PendingChangesResult get_pending_changes_cmd(app::AppState& state, const GetPendingChangesRequest& request) {
  const SchemaConnection connection = resolve_schema_connection(state, request.connection_id);
  // Comes before the steps that use the repository, so that they can rely on this check having
  // passed.
  schema::ensure_schema_repo(request.project_path);
  // The capture is passed as a function, not a value, so the database is read only if
  // `resolve_live_snapshot` calls it. The lambda borrows `connection`, which outlives the call.
  schema::SchemaSnapshot live =
      schema::resolve_live_snapshot(request.project_path, connection.record, request.live_snapshot,
                                    [&] { return capture_connection_schema(connection); });
  schema::PendingChangesResult result = schema::compute_pending_changes(
      *state.schema_repo_locks, request.project_path, schema_engine(connection), connection.record, live);
  // Moved only now because the comparison above still needed `live`. Without the flag the snapshot
  // stays out of the result.
  if (request.include_live_snapshot) result.live_snapshot = std::move(live);
  return result;
}

schema::DiscardSchemaChangesResult discard_schema_changes_cmd(app::AppState& state,
                                                              const schema::DiscardSchemaChangesRequest& request) {
  const SchemaConnection connection = resolve_schema_connection(state, request.connection_id);
  // An empty choice is an error, not a request to discard everything. It is refused before the
  // repository is opened or the schema captured.
  if (request.tables.empty()) throw core::AppError::store("No hay cambios para descartar");
  schema::ensure_schema_repo(request.project_path);
  // Captured afresh, without accepting a snapshot from the caller, so the statements are built
  // against the database as it is now.
  const schema::SchemaSnapshot live = capture_connection_schema(connection);
  const schema::SchemaSnapshot stored =
      schema::read_schema_snapshot_file(schema::open_schema_repo_paths(request.project_path).snapshot);
  // A blank export time means no baseline was set, so there is no stored state to go back to. The
  // text is trimmed first, so one made up of spaces counts as blank too.
  if (core::trim_unicode_white_space(stored.exported_at).empty()) {
    throw core::AppError::store("Establece un baseline antes de descartar cambios");
  }
  // The stored tables are the target and the live ones the starting point, limited to the
  // requested tables. The callback lets the builder ask the open connection for the real name of a
  // table's primary key.
  std::vector<std::string> statements = schema::build_discard_statements(
      stored.tables, live, request.tables, [&](const std::string& schema_name, const std::string& table) {
        return db::read_primary_key_name(connection.live->provider, schema_name, table);
      });
  if (statements.empty()) {
    throw core::AppError::store("No se encontraron cambios para descartar en las tablas indicadas");
  }
  std::vector<std::string> runnable;
  // Blank entries are left out of what runs, but the reply returns the full list: for an ALTER
  // statement followed by a blank one, one statement runs and two are reported.
  for (const std::string& statement : statements) {
    if (!core::trim_unicode_white_space(statement).empty()) runnable.push_back(statement);
  }
  // Everything is checked before the first statement runs: the text comes
  // from repository files that anyone with the project folder can edit. A
  // read-only connection refuses the first statement through the guard.
  schema::check_single_statements(runnable, db::engine_kind_of(connection.live->provider));
  // Runs the statements one at a time in the order they were built, each with the saved
  // connection's timeout. An exception from one ends the loop, so the later ones do not run and no
  // reply is returned.
  for (const std::string& statement : runnable) {
    db::execute_sql(*connection.live, statement, connection.record.timeout_secs);
  }
  // `reverted` repeats the tables that were asked for; it is not worked out from the statements
  // that ran.
  return schema::DiscardSchemaChangesResult{.reverted = request.tables, .statements = std::move(statements)};
}

}  // namespace

void register_schema_diff_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("diff_snapshots_cmd", &diff_snapshots_cmd, state(), named<std::string>("connectionId"),
                               named<std::string>("projectPath")));
  table.add(app::async_command("check_schema_drift_cmd", &check_schema_drift_cmd, state(),
                               named<std::string>("connectionId"), named<std::string>("projectPath")));
  // A second command name for the same handler, with the same arguments, so a change to the drift
  // check shows up under both names.
  table.add(app::async_command("diff_schema_snapshot", &check_schema_drift_cmd, state(),
                               named<std::string>("connectionId"), named<std::string>("projectPath")));
  table.add(app::async_command("get_pending_changes_cmd", &get_pending_changes_cmd, state(),
                               named<GetPendingChangesRequest>("request")));
  table.add(app::async_command("discard_schema_changes_cmd", &discard_schema_changes_cmd, state(),
                               named<schema::DiscardSchemaChangesRequest>("request")));
}

}  // namespace quorvel::commands
