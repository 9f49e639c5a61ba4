/*
 * Turns stored rows of connections, projects and workspaces into records, and a connection record
 * into the target used to connect. SSH and privacy settings are stored as JSON text; when one
 * cannot be read, the record is still returned with a flag set, so lists keep working.
 * connection_target checks those flags and refuses such a record, which puts the error at the
 * moment of connecting instead of at listing.
 */
#include <fmt/format.h>

#include "store/records.hpp"

#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::store {
namespace {

// read_connection_row reads these columns by position, from 0 for id to 15 for privacy_config, so
// both must change together. The text stops after the table name so that callers can append WHERE
// or ORDER BY.
constexpr std::string_view kConnectionColumns =
    "SELECT id, project_id, name, db_type, host, port, username, database_name, ssl_mode, pinned, timeout_secs, "
    "schema_path, sql_schema, read_only, ssh_config, privacy_config FROM connections";

// A schema of blanks only counts as none: "  " gives nullopt and " sales " gives "sales".
std::optional<std::string> trimmed_schema(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Reads `text` into `value`; false when the text does not read.
template <typename T>
bool read_stored_json(const std::optional<std::string>& text, std::optional<T>& value) {
  // An empty `value` has two meanings that the result tells apart: true means nothing was stored,
  // false means the text was there but unreadable. The reset keeps an older value from surviving a
  // failed read.
  value.reset();
  if (!text) return true;
  try {
    value = core::read_json_text<T>(*text);
    return true;
  } catch (const core::JsonReadError&) {
    return false;
  }
}

core::AppError unreadable_setting_error(std::string_view setting) {
  return core::AppError::store(fmt::format(
      "The saved {} settings of this connection cannot be read; open the connection settings and save them again.",
      setting));
}

ConnectionRecord read_connection_row(const Statement& row) {
  ConnectionRecord record{
      .id = row.column_text(0),
      .project_id = row.column_text(1),
      .name = row.column_text(2),
      .db_type = db_type_from_stored(row.column_text(3)),
      .host = row.column_text(4),
      .port = static_cast<std::uint16_t>(row.column_int64(5)),
      .username = row.column_text(6),
      .database = row.column_text(7),
      .ssl_mode = ssl_mode_from_stored(row.column_text(8)),
      .pinned = row.column_int64(9) != 0,
      .timeout_secs = static_cast<std::uint32_t>(row.column_int64(10)),
      .schema_path = row.column_optional_text(11),
      .schema = trimmed_schema(row.column_optional_text(12)),
      .read_only = row.column_int64(13) != 0,
  };
  // Fills ssh, privacy and the unreadable flags together; the initializer above leaves them at
  // their defaults.
  read_stored_settings(record, row.column_optional_text(14), row.column_optional_text(15));
  return record;
}

}  // namespace

// Unreadable text gives no_sync_settings() instead of an error, so one damaged row does not stop
// store_list_workspaces.
WorkspaceSyncSettings parse_workspace_sync_settings(std::string_view text) {
  try {
    return core::read_json_text<WorkspaceSyncSettings>(text);
  } catch (const core::JsonReadError&) {
    return no_sync_settings();
  }
}

std::string serialize_workspace_sync_settings(const WorkspaceSyncSettings& settings) {
  return core::to_json_text(settings);
}

// "mssql" is accepted as a second spelling of SQL Server and must be tested before the general
// lookup, whose fallback for unknown text is PostgreSQL.
db::DbType db_type_from_stored(std::string_view text) {
  if (text == "mssql") return db::DbType::kSqlserver;
  return core::enum_from_text<db::DbType>(text).value_or(db::DbType::kPostgresql);
}

db::SslMode ssl_mode_from_stored(std::string_view text) {
  return core::enum_from_text<db::SslMode>(text).value_or(db::SslMode::kDisable);
}

void read_stored_settings(ConnectionRecord& record, const std::optional<std::string>& ssh_text,
                          const std::optional<std::string>& privacy_text) {
  // Both flags are replaced on each call, so reading good texts into a record clears flags from an
  // earlier failure.
  record.unreadable = UnreadableSettings{.ssh = !read_stored_json(ssh_text, record.ssh),
                                         .privacy = !read_stored_json(privacy_text, record.privacy)};
}

ConnectionRecord store_get_connection(LocalStore& store, std::string_view id) {
  return store.with_db([&](Database& db) {
    Statement statement(db, fmt::format("{} WHERE id = ?1", kConnectionColumns));
    statement.bind_all({std::string(id)});
    // An unknown id ends here as an AppError, which with_db passes on without poisoning the store.
    if (!statement.step()) throw core::AppError::store(std::string(kNoRowsMessage));
    return read_connection_row(statement);
  });
}

std::vector<ConnectionRecord> store_list_connections(LocalStore& store) {
  return store.with_db([](Database& db) {
    // Pinned connections come first. Names then sort by SQLite's default binary comparison, which
    // puts capitals before small letters: "Zeta" precedes "alpha".
    Statement statement(db, fmt::format("{} ORDER BY pinned DESC, name ASC", kConnectionColumns));
    std::vector<ConnectionRecord> records;
    while (statement.step()) records.push_back(read_connection_row(statement));
    return records;
  });
}

std::vector<ProjectRecord> store_list_projects(LocalStore& store) {
  return store.with_db([](Database& db) {
    Statement statement(db,
                        "SELECT id, workspace_id, name, pinned, schema_path FROM projects ORDER BY pinned DESC, name "
                        "ASC");
    std::vector<ProjectRecord> records;
    while (statement.step()) {
      // A NULL workspace_id is given as an empty string, the other form that migration 4 treats as
      // no workspace.
      records.push_back(ProjectRecord{.id = statement.column_text(0),
                                      .workspace_id = statement.column_optional_text(1).value_or(""),
                                      .name = statement.column_text(2),
                                      .pinned = statement.column_int64(3) != 0,
                                      .schema_path = statement.column_optional_text(4)});
    }
    return records;
  });
}

std::vector<WorkspaceRecord> store_list_workspaces(LocalStore& store) {
  return store.with_db([](Database& db) {
    // shared and sync_settings come from migrations 8 and 11, so this query needs a migrated
    // store. A NULL in shared reads as not shared.
    Statement statement(db,
                        "SELECT id, name, pinned, COALESCE(shared, 0), sync_settings FROM workspaces ORDER BY pinned "
                        "DESC, name ASC");
    std::vector<WorkspaceRecord> records;
    while (statement.step()) {
      records.push_back(WorkspaceRecord{.id = statement.column_text(0),
                                        .name = statement.column_text(1),
                                        .pinned = statement.column_int64(2) != 0,
                                        .shared = statement.column_int64(3) != 0,
                                        .sync_settings = parse_workspace_sync_settings(statement.column_text(4))});
    }
    return records;
  });
}

db::ConnectionTarget connection_target(const ConnectionRecord& record) {
  // An unreadable SSH setting leaves record.ssh empty, just like a connection that uses no SSH;
  // without this check the target would silently drop the saved SSH settings.
  if (record.unreadable.ssh) throw unreadable_setting_error("SSH");
  // Privacy settings are not copied into the target, yet unreadable ones still stop the connection
  // here, because the target itself has no field that could report them.
  if (record.unreadable.privacy) throw unreadable_setting_error("privacy");
  return db::ConnectionTarget{.id = record.id,
                              .db_type = record.db_type,
                              .host = record.host,
                              .port = record.port,
                              .username = record.username,
                              .database = record.database,
                              .ssl_mode = record.ssl_mode,
                              .timeout_secs = record.timeout_secs,
                              .schema = record.schema,
                              .read_only = record.read_only,
                              .ssh = record.ssh};
}

}  // namespace quorvel::store
