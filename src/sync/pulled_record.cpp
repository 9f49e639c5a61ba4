/*
 * Turns loosely typed cloud records into the store's input values. A PulledRecord parses the raw
 * text once, and its typed readers go through member, giving nothing or false when the key is
 * absent or holds another type. The pulled_ functions then choose a default for each gap. Where a
 * local record is passed in, it supplies some of what the cloud left out, such as the schema path.
 * Nothing is written to the store here.
 */
#include "sync/pulled_record.hpp"

#include <limits>

#include "core/json.hpp"

namespace quorvel::sync {

PulledRecord::PulledRecord(const core::RawJson& raw)
    : value_(std::make_shared<const core::Json>(core::parse_json(raw.text))) {}

// The pointer leads into value_, so it holds only as long as some copy of this record does. The
// object check comes first because an array or a bare number has no members to look up.
const core::Json* PulledRecord::member(std::string_view key) const {
  if (!value_->is_object()) return nullptr;
  return core::find_member(*value_, key);
}

std::optional<std::string> PulledRecord::text(std::string_view key) const {
  const core::Json* value = member(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool PulledRecord::flag(std::string_view key) const {
  const core::Json* value = member(key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<std::int64_t> PulledRecord::signed_integer(std::string_view key) const {
  const core::Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  // nlohmann's parser keeps non-negative integers as unsigned, and is_number_integer is true of
  // both kinds, so the unsigned case must be tested first. Past the signed maximum the cast would
  // wrap: 9223372036854775808 gives nothing instead of a negative number. A number such as 5.0 is
  // a float and gives nothing too.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> PulledRecord::unsigned_integer(std::string_view key) const {
  const core::Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Reached by integers held as signed: -1 falls through to no value instead of wrapping to a huge
  // one.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> PulledRecord::json(std::string_view key) const {
  const core::Json* value = member(key);
  if (value == nullptr) return std::nullopt;
  // A string keeps its quotes here, and a null member gives the text "null", which differs from an
  // absent one.
  return value->dump();
}

store::WorkspaceInput pulled_workspace(const PulledRecord& record, const std::string& id) {
  const std::optional<std::string> role = record.text("role");
  store::WorkspaceSyncSettings settings{};
  if (const std::optional<std::string> text = record.json("syncSettings")) {
    try {
      settings = core::read_json_text<store::WorkspaceSyncSettings>(*text);
    } catch (const core::JsonReadError&) {
      // Settings are taken whole or not at all: a text that does not read puts every switch back
      // to its default.
      settings = store::WorkspaceSyncSettings{};
    }
  }
  // An absent role equals neither text, so the workspace counts as unshared.
  return store::WorkspaceInput{.id = id,
                               .name = record.text("name").value_or("Workspace"),
                               .pinned = record.flag("pinned"),
                               .shared = role == "editor" || role == "viewer",
                               .sync_settings = settings,
                               .updated_at = record.text("updatedAt")};
}

store::ProjectInput pulled_project(const PulledRecord& record, const std::string& id, const std::string& workspace_id,
                                   const std::optional<store::ProjectRecord>& local) {
  return store::ProjectInput{
      .id = id,
      .workspace_id = workspace_id,
      .name = record.text("name").value_or("Project"),
      .pinned = record.flag("pinned"),
      .schema_path = store::first_usable_schema_path(record.text("schemaPath"),
                                                     local ? local->schema_path : std::nullopt),
      .updated_at = record.text("updatedAt")};
}

db::ConnectionInput pulled_connection(const PulledRecord& record, const std::string& id,
                                      const std::string& project_id,
                                      const std::optional<store::ConnectionRecord>& local) {
  const std::optional<std::string> engine = record.text("dbType");
  const std::optional<std::string> tls = record.text("sslMode");
  // A record without a known TLS mode keeps the row's: taking "disable" for
  // it would send this machine's connection in clear text.
  db::SslMode ssl_mode = local ? local->ssl_mode : db::SslMode::kDisable;
  // An unknown mode name keeps the value chosen above, just as an absent one does.
  if (tls) ssl_mode = core::enum_from_text<db::SslMode>(*tls).value_or(ssl_mode);
  const std::optional<std::uint64_t> port = record.unsigned_integer("port");
  const std::optional<std::uint64_t> timeout = record.unsigned_integer("timeoutSecs");
  std::optional<std::string> schema = record.text("schema");
  // A schema in the record wins; the row's own is used only when the record has none, and a new
  // connection may end with none.
  if (!schema && local) schema = local->schema;
  // The mask narrows the port to its low 16 bits, so 70000 becomes 4464, while -1 was already
  // refused by unsigned_integer and gives 5432.
  return db::ConnectionInput{
      .id = id,
      .project_id = project_id,
      .name = record.text("name").value_or("Connection"),
      .db_type = engine ? store::db_type_from_stored(*engine) : db::DbType::kPostgresql,
      .host = record.text("host").value_or("localhost"),
      .port = port ? static_cast<std::uint16_t>(*port & 0xFFFFu) : std::uint16_t{5432},
      .username = local ? local->username : std::string(),
      .database = record.text("database").value_or(""),
      .ssl_mode = ssl_mode,
      .pinned = record.flag("pinned"),
      .timeout_secs = timeout ? static_cast<std::uint32_t>(*timeout & 0xFFFFFFFFu) : std::uint32_t{30},
      .schema_path = store::first_usable_schema_path(record.text("schemaPath"),
                                                     local ? local->schema_path : std::nullopt),
      .schema = schema,
      .updated_at = record.text("updatedAt")};
}

store::QueryFolder pulled_folder(const PulledRecord& record, const std::string& id, const std::string& connection_id,
                                 std::string_view now) {
  // A record without a creation time is dated now, and one without an update time takes the
  // creation time, so both are filled.
  const std::string created_at = record.text("createdAt").value_or(std::string(now));
  const std::optional<std::int64_t> sort_order = record.signed_integer("sortOrder");
  // sort_order keeps the low 32 bits, read as signed: -1 stays -1 and 4294967297 becomes 1.
  return store::QueryFolder{
      .id = id,
      .connection_id = connection_id,
      .name = record.text("name").value_or("Folder"),
      .sort_order = sort_order ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*sort_order)) : 0,
      .created_at = created_at,
      .updated_at = record.text("updatedAt").value_or(created_at)};
}

store::QueryFavorite pulled_favorite(const PulledRecord& record, const std::string& id,
                                     const std::string& connection_id, std::string_view now) {
  // Unlike a folder's, updated_at stays absent when the record has none.
  return store::QueryFavorite{.id = id,
                              .connection_id = connection_id,
                              .name = record.text("name").value_or("Query"),
                              .sql = record.text("sql").value_or(""),
                              .created_at = record.text("createdAt").value_or(std::string(now)),
                              .folder_id = record.text("folderId"),
                              .pinned = record.flag("pinned"),
                              .updated_at = record.text("updatedAt")};
}

store::Dashboard pulled_dashboard(const PulledRecord& record, const std::string& id, const std::string& connection_id,
                                  std::string_view now) {
  const std::string created_at = record.text("createdAt").value_or(std::string(now));
  // An absent definition becomes an empty object, but a null one is kept as the text "null", since
  // json returns it.
  return store::Dashboard{.id = id,
                          .connection_id = connection_id,
                          .name = record.text("name").value_or("Dashboard"),
                          .description = record.text("description"),
                          .definition = core::RawJson{record.json("definition").value_or("{}")},
                          .created_at = created_at,
                          .updated_at = record.text("updatedAt").value_or(created_at)};
}

}  // namespace quorvel::sync
