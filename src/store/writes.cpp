/*
 * Creates, updates and deletes workspaces, projects and connections in the local store. An upsert
 * cleans its input, makes an id when none is given, and runs one INSERT with ON CONFLICT(id) DO
 * UPDATE, so the same call creates or changes a row. Some absent inputs keep what is stored (the
 * shared flag, synchronisation settings, read-only, SSH and privacy), while an absent schema path
 * or schema clears its column. The cascading deletes open the Transaction themselves and the row
 * helpers rely on it, because transactions do not nest.
 */
#include "store/writes.hpp"

#include <cctype>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "db/connection/host_name.hpp"

namespace quorvel::store {
namespace {

// Both ways of deleting a connection, alone or with its project, run this list, so an entry added
// here covers them both. Each statement takes the connection id as its only parameter.
constexpr std::string_view kConnectionChildren[] = {
    "DELETE FROM query_history WHERE connection_id = ?1", "DELETE FROM query_favorites WHERE connection_id = ?1",
    "DELETE FROM query_folders WHERE connection_id = ?1", "DELETE FROM dashboards WHERE connection_id = ?1"};

SqlValue flag(bool value) { return std::int64_t{value ? 1 : 0}; }

// Accepts a share prefix or a drive letter followed by a colon and a slash of either kind:
// "C:/data" passes, "C:data" does not, as it lacks the slash. The cast is needed because isalpha
// is undefined for negative char values, which bytes outside ASCII can have.
bool is_windows_absolute(std::string_view path) {
  if (path.starts_with("\\\\") || path.starts_with("//")) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

// Opens no transaction of its own. It is reached only through the project and workspace cascades,
// whose transaction undoes the earlier deletes when a later one fails.
void delete_connection_rows(Database& db, const std::string& connection_id) {
  for (std::string_view sql : kConnectionChildren) sqlite_execute(db, sql, {connection_id});
  sqlite_execute(db, "DELETE FROM connections WHERE id = ?1", {connection_id});
}

void delete_project_rows(Database& db, const std::string& project_id) {
  // The ids are collected into a vector first, so no query is still walking through `connections`
  // while its rows are being deleted.
  for (const std::string& connection_id :
       query_text_column(db, "SELECT id FROM connections WHERE project_id = ?1", {project_id})) {
    delete_connection_rows(db, connection_id);
  }
  sqlite_execute(db, "DELETE FROM projects WHERE id = ?1", {project_id});
}

// The stored shared flag and settings text of a workspace; none when the row
// is missing or does not read that way.
std::optional<std::pair<std::int64_t, std::string>> existing_workspace(Database& db, const std::string& id) {
  try {
    Statement statement(db, "SELECT COALESCE(shared, 0), sync_settings FROM workspaces WHERE id = ?1");
    statement.bind_all({id});
    if (!statement.step()) return std::nullopt;
    // The two values come together or not at all: a NULL settings column makes `column_text`
    // throw, and the result is then none even though the shared flag could be read.
    return std::make_pair(statement.column_int64(0), statement.column_text(1));
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

}  // namespace

// A text of nothing but white space counts as absent and gives the current time; any other is
// returned without its surrounding white space.
std::string updated_at_or_now(const std::optional<std::string>& value) {
  if (value) {
    const std::string_view trimmed = core::trim_unicode_white_space(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return core::now_rfc3339_utc();
}

// Unlike `updated_at_or_now`, this keeps a given text exactly as it is, so an empty one stays
// empty.
std::string timestamp_or_now(const std::optional<std::string>& value) {
  return value ? *value : core::now_rfc3339_utc();
}

// "C:/work" is foreign for its drive letter and "share\data" for its backslash. "//srv/data" is
// not: `is_windows_absolute` accepts that prefix, but it is also a valid path here, so the last
// test takes it out again.
bool is_foreign_os_path(std::string_view path) {
  path = core::trim_unicode_white_space(path);
  // A blank path or one with a NUL byte cannot name a folder here, so both are reported as foreign
  // and `usable_schema_path` turns them into none.
  if (path.empty() || path.find('\0') != std::string_view::npos) return true;
  // On this system a folder path never holds a backslash; a drive letter or
  // a "\\server" share was written on Windows.
  return (is_windows_absolute(path) && !path.starts_with("//")) || path.find('\\') != std::string_view::npos;
}

std::optional<std::string> usable_schema_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_white_space(*path);
  if (trimmed.empty() || is_foreign_os_path(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> first_usable_schema_path(const std::optional<std::string>& first,
                                                    const std::optional<std::string>& second) {
  // A first path that is there but unusable (blank, another system's) must
  // not hide a usable second one.
  if (std::optional<std::string> path = usable_schema_path(first)) return path;
  return usable_schema_path(second);
}

// None means that no tunnel is wanted, and `store_upsert_connection` then clears the stored
// settings. The key path is carried over only for key authentication and only when not blank, so
// switching to another method drops it.
std::optional<db::SshConfig> normalize_ssh_config(const db::SshInput& input) {
  if (!input.enabled) return std::nullopt;
  db::SshConfig config{.host = std::string(core::trim_unicode_white_space(input.host)),
                        .port = input.port,
                        .username = std::string(core::trim_unicode_white_space(input.username)),
                        .auth = input.auth};
  if (input.auth == db::SshAuth::kKey && input.key_path) {
    const std::string_view key_path = core::trim_unicode_white_space(*input.key_path);
    if (!key_path.empty()) config.key_path = std::string(key_path);
  }
  return config;
}

std::string serialize_ssh_config(const db::SshConfig& config) { return core::to_json_text(config); }

std::string serialize_privacy_settings(const pii::PrivacySettings& settings) { return core::to_json_text(settings); }

WorkspaceRecord store_upsert_workspace(LocalStore& store, const WorkspaceInput& input) {
  const std::string id = input.id.value_or(core::new_uuid_v4());
  return store.with_db([&](Database& db) {
    // Reading the old row and writing the new one happen in the same `with_db` call, so the values
    // carried over are those the upsert replaces.
    const auto existing = existing_workspace(db, id);
    // A given flag wins, then the stored number, then 0. The stored number is written back
    // unchanged: a 2 stays 2 in the table and is reported as shared, since the record only tests
    // for non-zero.
    const std::int64_t shared = input.shared ? (*input.shared ? 1 : 0) : (existing ? existing->first : 0);
    // Settings that are not given are read from the row and written out again in the stored form.
    // Text that does not parse is thereby replaced by the values of `no_sync_settings`.
    const WorkspaceSyncSettings settings =
        input.sync_settings ? *input.sync_settings
                            : (existing ? parse_workspace_sync_settings(existing->second) : no_sync_settings());
    sqlite_execute(db,
                   "INSERT INTO workspaces (id, name, pinned, shared, sync_settings, updated_at) VALUES (?1, ?2, ?3, "
                   "?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET name = excluded.name, pinned = excluded.pinned, shared "
                   "= excluded.shared, sync_settings = excluded.sync_settings, updated_at = excluded.updated_at",
                   {id, input.name, flag(input.pinned), shared, serialize_workspace_sync_settings(settings),
                    updated_at_or_now(input.updated_at)});
    return WorkspaceRecord{
        .id = id, .name = input.name, .pinned = input.pinned, .shared = shared != 0, .sync_settings = settings};
  });
}

ProjectRecord store_upsert_project(LocalStore& store, const ProjectInput& input) {
  const std::string id = input.id.value_or(core::new_uuid_v4());
  // An unusable path becomes NULL, and because the update overwrites `schema_path`
  // unconditionally, it also clears a path stored before.
  const std::optional<std::string> schema_path = usable_schema_path(input.schema_path);
  store.with_db([&](Database& db) {
    sqlite_execute(db,
                   "INSERT INTO projects (id, workspace_id, name, pinned, schema_path, updated_at) VALUES (?1, ?2, "
                   "?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, name = "
                   "excluded.name, pinned = excluded.pinned, schema_path = excluded.schema_path, updated_at = "
                   "excluded.updated_at",
                   {id, input.workspace_id, input.name, flag(input.pinned), sql_text_or_null(schema_path),
                    updated_at_or_now(input.updated_at)});
  });
  return ProjectRecord{.id = id,
                       .workspace_id = input.workspace_id,
                       .name = input.name,
                       .pinned = input.pinned,
                       .schema_path = schema_path};
}

// Builds the record from the cleaned input, but takes read-only, SSH and privacy from the table
// after the upsert, because the SQL decides whether the new or the stored value holds.
ConnectionRecord store_upsert_connection(LocalStore& store, const db::ConnectionInput& input) {
  const std::string id = input.id.value_or(core::new_uuid_v4());
  const std::optional<std::string> schema_path = usable_schema_path(input.schema_path);
  std::optional<std::string> schema;
  if (input.schema) {
    const std::string_view trimmed = core::trim_unicode_white_space(*input.schema);
    if (!trimmed.empty()) schema = std::string(trimmed);
  }
  // There are three cases. Without `input.ssh`, ?17 is 0 and the stored settings stay; with a
  // disabled one, ?17 is 1 and ?16 is NULL, which clears them; with an enabled one, ?16 holds the
  // new text. ?18 and ?19 do the same for privacy, where a given value is always stored.
  std::optional<std::string> ssh_text;
  if (input.ssh) {
    if (auto config = normalize_ssh_config(*input.ssh)) ssh_text = serialize_ssh_config(*config);
  }
  std::optional<std::string> privacy_text;
  if (input.privacy) privacy_text = serialize_privacy_settings(*input.privacy);
  // An absent flag is bound as NULL, which a new row stores as 0 and an existing row takes as
  // "keep". The update therefore tests ?15 itself: `excluded.read_only` has already been through
  // COALESCE and would turn a stored 1 into 0.
  const SqlValue read_only = input.read_only ? flag(*input.read_only) : SqlValue{};

  ConnectionRecord record{.id = id,
                          .project_id = input.project_id,
                          .name = input.name,
                          .db_type = input.db_type,
                          .host = input.host,
                          .port = input.port,
                          .username = input.username,
                          .database = input.database,
                          .ssl_mode = input.ssl_mode,
                          .pinned = input.pinned,
                          .timeout_secs = input.timeout_secs,
                          .schema_path = schema_path,
                          .schema = schema};
  store.with_db([&](Database& db) {
    // There are 19 parameters for 17 columns: ?17 and ?19 appear only in the update branch, as
    // switches for the values before them. The list below is bound by position, so a new column
    // has to be added to the names, the placeholders and the list in the same order.
    sqlite_execute(
        db,
        "INSERT INTO connections (id, project_id, name, db_type, host, port, username, database_name, ssl_mode, "
        "pinned, timeout_secs, schema_path, sql_schema, updated_at, read_only, ssh_config, privacy_config) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, COALESCE(?15, 0), ?16, ?18) ON CONFLICT(id) DO "
        "UPDATE SET project_id = excluded.project_id, name = excluded.name, db_type = excluded.db_type, host = "
        "excluded.host, port = excluded.port, username = excluded.username, database_name = excluded.database_name, "
        "ssl_mode = excluded.ssl_mode, pinned = excluded.pinned, timeout_secs = excluded.timeout_secs, schema_path = "
        "excluded.schema_path, sql_schema = excluded.sql_schema, updated_at = excluded.updated_at, read_only = "
        "COALESCE(?15, connections.read_only), ssh_config = CASE WHEN ?17 = 1 THEN ?16 ELSE connections.ssh_config "
        "END, privacy_config = CASE WHEN ?19 = 1 THEN ?18 ELSE connections.privacy_config END",
        {id, input.project_id, input.name, std::string(core::enum_text(input.db_type)), input.host,
         std::int64_t{input.port}, input.username, input.database, std::string(core::enum_text(input.ssl_mode)),
         flag(input.pinned), std::int64_t{input.timeout_secs}, sql_text_or_null(schema_path),
         sql_text_or_null(schema), updated_at_or_now(input.updated_at), read_only, sql_text_or_null(ssh_text),
         flag(input.ssh.has_value()), sql_text_or_null(privacy_text), flag(input.privacy.has_value())});
    // Read back even for a new row, so one path serves both cases. Kept settings whose text does
    // not read are marked in `record.unreadable` and do not fail the save.
    Statement statement(db, "SELECT read_only, ssh_config, privacy_config FROM connections WHERE id = ?1");
    statement.bind_all({id});
    if (!statement.step()) throw core::AppError::store(std::string(kNoRowsMessage));
    record.read_only = statement.column_int64(0) != 0;
    read_stored_settings(record, statement.column_optional_text(1), statement.column_optional_text(2));
  });
  return record;
}

// Works downwards from projects to their connections and the rows of those, removing each parent
// after its children. An exception on the way skips `commit`, and the guard then restores what was
// already deleted.
void store_delete_workspace_cascade(LocalStore& store, std::string_view id) {
  store.with_db([&](Database& db) {
    Transaction transaction(db);
    for (const std::string& project_id :
         query_text_column(db, "SELECT id FROM projects WHERE workspace_id = ?1", {std::string(id)})) {
      delete_project_rows(db, project_id);
    }
    sqlite_execute(db, "DELETE FROM workspaces WHERE id = ?1", {std::string(id)});
    transaction.commit();
  });
}

void store_delete_project_cascade(LocalStore& store, std::string_view id) {
  store.with_db([&](Database& db) {
    Transaction transaction(db);
    delete_project_rows(db, std::string(id));
    transaction.commit();
  });
}

// A failure in one of the statements leaves the connection and its dependent rows in place, as
// `commit` is not reached. An id that matches nothing is no error.
void store_delete_connection_cascade(LocalStore& store, std::string_view id) {
  store.with_db([&](Database& db) {
    Transaction transaction(db);
    const std::string connection_id(id);
    sqlite_execute(db, "DELETE FROM connections WHERE id = ?1", {connection_id});
    for (std::string_view sql : kConnectionChildren) sqlite_execute(db, sql, {connection_id});
    transaction.commit();
  });
}

// Makes a record from the input alone, without touching the store, so an absent setting does not
// fall back to a saved one: read-only becomes false, and SSH and privacy become none. Unlike
// `store_upsert_connection`, it normalises the host and takes the schema path and schema as given,
// without trimming them or dropping unusable ones.
ConnectionRecord record_from_input(const db::ConnectionInput& input) {
  return ConnectionRecord{
      .id = input.id ? *input.id : core::new_uuid_v4(),
      .project_id = input.project_id,
      .name = input.name,
      .db_type = input.db_type,
      .host = db::normalize_host(input.host),
      .port = input.port,
      .username = input.username,
      .database = input.database,
      .ssl_mode = input.ssl_mode,
      .pinned = input.pinned,
      .timeout_secs = input.timeout_secs,
      .schema_path = input.schema_path,
      .schema = input.schema,
      .read_only = input.read_only.value_or(false),
      .ssh = input.ssh ? normalize_ssh_config(*input.ssh) : std::nullopt,
      .privacy = input.privacy,
  };
}

}  // namespace quorvel::store
