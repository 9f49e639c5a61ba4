// The commands that turn pending changes into a published version (and show
// its statements first), and export a live or published schema as SQL.

#include <stdexcept>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "commands/schema_command_support.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema/publish/pending_changes.hpp"
#include "schema/publish/publish_version.hpp"
#include "schema/publish/sql_export.hpp"
#include "schema/repo_files.hpp"

namespace quorvel::commands {
namespace {

// Wraps the list in a record, so the caller receives an object with a "statements" entry and not a
// bare array.
struct PreviewStatements {
  std::vector<std::string> statements{};
};

constexpr auto record_description(const PreviewStatements*) {
  return core::describe_record<PreviewStatements>("PreviewStatements",
                                                  core::field("statements", &PreviewStatements::statements));
}

// Fills in what publishing and previewing have in common. The remaining fields keep their defaults
// until the caller sets them, so a new shared input belongs here and a command-specific one in the
// command.
schema::PublishInput publish_input(const SchemaConnection& connection, const std::string& project_path) {
  return schema::PublishInput{.project_path = project_path,
                              .engine = schema_engine(connection),
                              .connection = connection.record};
}

schema::PublishResult publish_schema_cmd(app::AppHandle app, app::AppState& state,
                                         const schema::PublishSchemaRequest& request) {
  const SchemaConnection connection = resolve_schema_connection(state, request.connection_id);
  schema::PublishInput input = publish_input(connection, request.project_path);
  // A request that does not say who publishes is recorded under the generic name "user".
  input.published_by = request.published_by.value_or("user");
  input.version_name = request.version_name;
  input.object_names = request.object_names;
  input.operation_orders = request.operation_orders;
  input.dry_run = request.dry_run;
  // The repository is prepared before the live snapshot is resolved and before anything is
  // published, as both steps work with the project path.
  schema::ensure_schema_repo(request.project_path);
  // The capture is passed as a callback, so resolve_live_snapshot decides whether the database has
  // to be read, given the snapshot the request may already carry. The callback refers to the local
  // connection and must not outlive this call.
  const schema::SchemaSnapshot live =
      schema::resolve_live_snapshot(request.project_path, connection.record, request.live_snapshot,
                                    [&] { return capture_connection_schema(connection); });
  schema::PublishResult result = schema::publish_pending_changes(*state.schema_repo_locks, input, live);
  // Owners are marked only after a real publish that changed the snapshot; a dry run leaves their
  // state alone even if the result reports an updated snapshot.
  if (result.snapshot_updated && !result.dry_run) mark_schema_repo_owners_dirty(app, state, request.project_path);
  return result;
}

PreviewStatements preview_publish_cmd(app::AppState& state, const schema::PreviewPublishRequest& request) {
  const SchemaConnection connection = resolve_schema_connection(state, request.connection_id);
  // Object names and operation orders are copied just as in publish_schema_cmd, so that the
  // preview covers the same selection. The author and version name are left out.
  schema::PublishInput input = publish_input(connection, request.project_path);
  input.object_names = request.object_names;
  input.operation_orders = request.operation_orders;
  schema::ensure_schema_repo(request.project_path);
  // Reads the live schema on each preview; this request type offers no ready-made snapshot to this
  // code.
  const schema::SchemaSnapshot live = capture_connection_schema(connection);
  return PreviewStatements{.statements = schema::preview_publish_statements(*state.schema_repo_locks, input, live)};
}

schema::ExportSchemaSqlResult export_schema_sql_cmd(app::AppState& state,
                                                    const schema::ExportSchemaSqlRequest& request) {
  // Lets callers be loose about spelling: " Published " becomes "published", while an absent or
  // blank source becomes the empty string, which is treated as live.
  const std::string source =
      core::ascii_lower(core::trim_unicode_white_space(request.source.value_or("")));
  schema::SchemaSnapshot snapshot;
  if (source.empty() || source == "live") {
    // The connection is resolved in this branch alone, so exporting a published schema needs no
    // connection, just a project path.
    snapshot = capture_connection_schema(resolve_schema_connection(state, request.connection_id));
  } else if (source == "published") {
    // A path of nothing but white space is refused like a missing one, before the repository is
    // opened.
    if (!request.project_path || core::trim_unicode_white_space(*request.project_path).empty()) {
      throw app::CommandMessageError("Se requiere projectPath para exportar el esquema publicado.");
    }
    snapshot = schema::read_schema_snapshot_file(schema::open_schema_repo_paths(*request.project_path).snapshot);
  } else {
    throw app::CommandMessageError("Fuente de exportación no válida: '" + source + "'. Usa 'live' o 'published'.");
  }
  try {
    // An empty source is reported as "live", so the result names the source that was really used.
    return schema::export_schema_sql(snapshot, request.schema_name, source.empty() ? "live" : source);
  } catch (const std::invalid_argument& refusal) {
    // The exporter signals a request it cannot serve with invalid_argument; its text becomes the
    // command's message. Other exceptions pass through unchanged.
    throw app::CommandMessageError(refusal.what());
  }
}

}  // namespace

// Only publishing takes handle(), because it alone has to notify the repository's owners through
// the application.
void register_schema_publish_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("preview_publish_cmd", &preview_publish_cmd, state(),
                               named<schema::PreviewPublishRequest>("request")));
  table.add(app::async_command("publish_schema_cmd", &publish_schema_cmd, handle(), state(),
                               named<schema::PublishSchemaRequest>("request")));
  table.add(app::async_command("export_schema_sql_cmd", &export_schema_sql_cmd, state(),
                               named<schema::ExportSchemaSqlRequest>("request")));
}

}  // namespace quorvel::commands
