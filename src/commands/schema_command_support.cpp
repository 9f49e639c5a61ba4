/*
 * Links the schema commands to a connection and to the owners of a repository. A command first
 * resolves its connection id into a saved record and a live handle, then passes that pair on: the
 * capture reads through the live provider but takes its scope from the record, and the engine
 * comes from the record alone. Separately, a change to a repository is passed on to
 * synchronisation by marking the connections and projects that point at its path.
 */
#include "commands/schema_command_support.hpp"

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "schema/schema_capture.hpp"
#include "sync/mark_dirty.hpp"

namespace quorvel::commands {
namespace {

// Expects `project` already trimmed and compares exactly: " /work/db " matches "/work/db", but
// "/work/db/" does not. An owner without a path never matches.
bool uses_repo(const std::optional<std::string>& schema_path, std::string_view project) {
  return schema_path && core::trim_unicode_white_space(*schema_path) == project;
}

}  // namespace

SchemaConnection resolve_schema_connection(app::AppState& state, const std::string& connection_id) {
  store::ConnectionRecord record = store::store_get_connection(*state.store.current(), connection_id);
  db::SharedLiveConnection live = db::lookup_live_connection(*state.connections, connection_id);
  return SchemaConnection{.record = std::move(record), .live = std::move(live)};
}

schema::SchemaSnapshot capture_connection_schema(const SchemaConnection& connection) {
  const store::ConnectionRecord& record = connection.record;
  // Copies only the fields that identify the connection and its scope; the provider is already
  // open.
  const db::ConnectionInput scope{.id = record.id,
                                  .project_id = record.project_id,
                                  .db_type = record.db_type,
                                  .database = record.database,
                                  .schema = record.schema};
  return schema::capture_schema_snapshot(connection.live->provider, scope);
}

db::EngineInfo schema_engine(const SchemaConnection& connection) {
  return db::build_engine_info(connection.record.db_type, "");
}

void mark_schema_repo_owners_dirty(const app::AppHandle& app, app::AppState& state, std::string_view project_path) {
  const std::string_view project = core::trim_unicode_white_space(project_path);
  // A blank path must stop here, or it would match each owner whose own path is blank.
  if (project.empty()) return;
  const store::SharedStore current = state.store.current();
  // Connections and projects have separate try blocks, so a connection list that cannot be read
  // still leaves the projects to be marked.
  try {
    for (const store::ConnectionRecord& connection : store::store_list_connections(*current)) {
      if (uses_repo(connection.schema_path, project)) {
        sync::mark_dirty(app, state, *current, "connection", connection.id);
      }
    }
  } catch (const core::AppError&) {
    // Marking is best effort: the change itself already happened.
  }
  try {
    for (const store::ProjectRecord& owner : store::store_list_projects(*current)) {
      if (uses_repo(owner.schema_path, project)) sync::mark_dirty(app, state, *current, "project", owner.id);
    }
  } catch (const core::AppError&) {
    // As above.
  }
}

}  // namespace quorvel::commands
