#pragma once
// What the schema-versioning commands share: finding a command's saved and
// open connection, capturing its live schema, and marking the owners of a
// repository for synchronisation.

#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "db/provider/live_connection.hpp"
#include "schema/snapshot.hpp"
#include "store/records.hpp"

namespace quorvel::commands {

struct SchemaConnection {
  store::ConnectionRecord record{};
  db::SharedLiveConnection live{};
};

// The saved record (a store error for an unknown id), then the open
// connection ("Not connected"); the registry is locked for the look-up only.
SchemaConnection resolve_schema_connection(app::AppState& state, const std::string& connection_id);

// The live schema in the scope of the saved connection's schema setting.
schema::SchemaSnapshot capture_connection_schema(const SchemaConnection& connection);

// The engine the schema statements are written for: the saved connection's
// type, which tells MariaDB from MySQL where the server probe may not.
db::EngineInfo schema_engine(const SchemaConnection& connection);

// Marks every saved connection and project whose schema_path, trimmed, is
// the trimmed `project_path`. Never fails: a list that cannot be read is
// skipped.
void mark_schema_repo_owners_dirty(const app::AppHandle& app, app::AppState& state, std::string_view project_path);

}  // namespace quorvel::commands
