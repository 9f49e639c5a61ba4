/*
 * Turns one local record at a time into the SyncPushItem that carries it. An upsert copies the
 * sent members into a file-local struct, whose record_description supplies the JSON names, and
 * upsert_item then serialises that struct into the item's data. Deletions build their item
 * directly, because the operation differs. The settings object and the blob payloads are first
 * reworked as JSON text. The builders keep no state and read no clock: where a current time may be
 * needed the caller passes it, and calls can come in any order.
 */
#include "sync/push_items.hpp"

#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::sync {
namespace {

// Filled by position in delete_push_item: id first, then the time. Both are strings, so a swapped
// order would still compile.
struct DeletePushData {
  std::string id{};
  std::string deleted_at{};
};

// The unnamed pointer is never read; its type alone selects the overload. The quoted names are
// what the cloud sees, so a C++ member can be renamed freely but its string cannot.
constexpr auto record_description(const DeletePushData*) {
  using D = DeletePushData;
  return core::describe_record<D>("DeletePushData", core::field("id", &D::id),
                                  core::field("deletedAt", &D::deleted_at));
}

// Aggregate filled by position, so a member inserted or moved here must be matched in
// workspace_push_item. Exchanging id and name would compile and send each under the other's key.
struct WorkspacePushData {
  std::string id{};
  std::string name{};
  bool pinned = false;
  store::WorkspaceSyncSettings sync_settings{};
  std::string updated_at{};
};

constexpr auto record_description(const WorkspacePushData*) {
  using W = WorkspacePushData;
  return core::describe_record<W>("WorkspacePushData", core::field("id", &W::id), core::field("name", &W::name),
                                  core::field("pinned", &W::pinned), core::field("syncSettings", &W::sync_settings),
                                  core::field("updatedAt", &W::updated_at));
}

// Its first three members are all strings given by position; keep their order in step with
// project_push_item.
struct ProjectPushData {
  std::string id{};
  std::string workspace_id{};
  std::string name{};
  bool pinned = false;
  // Empty both when the project has no path and when the path is held back, so the item does not
  // tell the two cases apart.
  std::optional<std::string> schema_path{};
  std::string updated_at{};
};

constexpr auto record_description(const ProjectPushData*) {
  using P = ProjectPushData;
  return core::describe_record<P>("ProjectPushData", core::field("id", &P::id),
                                  core::field("workspaceId", &P::workspace_id), core::field("name", &P::name),
                                  core::field("pinned", &P::pinned), core::field("schemaPath", &P::schema_path),
                                  core::field("updatedAt", &P::updated_at));
}

// Works as an allow list: a connection setting goes out only if it has a member here, an entry in
// the description below and a value in connection_push_item.
struct ConnectionPushData {
  std::string id{};
  std::string project_id{};
  std::string name{};
  // The defaults here and below are placeholders; connection_push_item sets every member.
  db::DbType db_type = db::DbType::kPostgresql;
  std::string host{};
  std::uint16_t port = 0;
  std::string database{};
  db::SslMode ssl_mode = db::SslMode::kDisable;
  bool pinned = false;
  std::uint32_t timeout_secs = 0;
  std::optional<std::string> schema_path{};
  std::optional<std::string> schema{};
  std::string updated_at{};
};

constexpr auto record_description(const ConnectionPushData*) {
  using C = ConnectionPushData;
  return core::describe_record<C>(
      "ConnectionPushData", core::field("id", &C::id), core::field("projectId", &C::project_id),
      core::field("name", &C::name), core::field("dbType", &C::db_type), core::field("host", &C::host),
      core::field("port", &C::port), core::field("database", &C::database), core::field("sslMode", &C::ssl_mode),
      core::field("pinned", &C::pinned), core::field("timeoutSecs", &C::timeout_secs),
      core::field("schemaPath", &C::schema_path), core::field("schema", &C::schema),
      core::field("updatedAt", &C::updated_at));
}

// Carries one time only, the one folder_push_item chooses; the folder's creation time has no
// member of its own.
struct FolderPushData {
  std::string id{};
  std::string connection_id{};
  std::string name{};
  std::int32_t sort_order = 0;
  std::string updated_at{};
};

constexpr auto record_description(const FolderPushData*) {
  using F = FolderPushData;
  return core::describe_record<F>("FolderPushData", core::field("id", &F::id),
                                  core::field("connectionId", &F::connection_id), core::field("name", &F::name),
                                  core::field("sortOrder", &F::sort_order), core::field("updatedAt", &F::updated_at));
}

// folder_id stays optional, so a favorite outside any folder is passed on without an id instead of
// with an empty one.
struct FavoritePushData {
  std::string id{};
  std::string connection_id{};
  std::optional<std::string> folder_id{};
  std::string name{};
  std::string sql{};
  bool pinned = false;
  std::string updated_at{};
};

constexpr auto record_description(const FavoritePushData*) {
  using F = FavoritePushData;
  return core::describe_record<F>("FavoritePushData", core::field("id", &F::id),
                                  core::field("connectionId", &F::connection_id),
                                  core::field("folderId", &F::folder_id), core::field("name", &F::name),
                                  core::field("sql", &F::sql), core::field("pinned", &F::pinned),
                                  core::field("updatedAt", &F::updated_at));
}

// Unlike the folder and favorite data, this sends both times, so the creation time never has to
// stand in for the other.
struct DashboardPushData {
  std::string id{};
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> description{};
  core::RawJson definition{};
  std::string created_at{};
  std::string updated_at{};
};

constexpr auto record_description(const DashboardPushData*) {
  using D = DashboardPushData;
  return core::describe_record<D>(
      "DashboardPushData", core::field("id", &D::id), core::field("connectionId", &D::connection_id),
      core::field("name", &D::name), core::field("description", &D::description),
      core::field("definition", &D::definition), core::field("createdAt", &D::created_at),
      core::field("updatedAt", &D::updated_at));
}

// Has no "id" member: the connection id identifies the blob, here and as the item's id.
struct BlobPushData {
  std::string connection_id{};
  core::RawJson store{};
  std::string updated_at{};
};

constexpr auto record_description(const BlobPushData*) {
  using B = BlobPushData;
  return core::describe_record<B>("BlobPushData", core::field("connectionId", &B::connection_id),
                                  core::field("store", &B::store), core::field("updatedAt", &B::updated_at));
}

// Display name, bio and time are all strings filled by position, so their order must match
// profile_push_item.
struct ProfilePushData {
  std::string display_name{};
  std::string bio{};
  std::string updated_at{};
};

constexpr auto record_description(const ProfilePushData*) {
  using P = ProfilePushData;
  return core::describe_record<P>("ProfilePushData", core::field("displayName", &P::display_name),
                                  core::field("bio", &P::bio), core::field("updatedAt", &P::updated_at));
}

struct SettingsPushData {
  core::RawJson settings{};
  std::string updated_at{};
};

constexpr auto record_description(const SettingsPushData*) {
  using S = SettingsPushData;
  return core::describe_record<S>("SettingsPushData", core::field("settings", &S::settings),
                                  core::field("updatedAt", &S::updated_at));
}

// `updated_at` is a separate argument from the time inside `data`, and nothing here compares them;
// each caller must pass the same value to both. A new Data type needs its own record_description
// before it can be used.
template <typename Data>
SyncPushItem upsert_item(std::string_view resource, std::optional<std::string> id, const Data& data,
                         std::string updated_at) {
  return SyncPushItem{.resource = std::string(resource),
                      .op = "upsert",
                      .id = std::move(id),
                      .data = core::RawJson{core::to_json_text(data)},
                      .updated_at = std::move(updated_at)};
}

// Only a truly empty time is replaced: "" with now "T" gives "T", while " " is kept as it is. The
// result is an owned copy, so it may outlive both views.
std::string time_or_now(std::string_view time, std::string_view now) { return std::string(time.empty() ? now : time); }

// The settings object as it is sent: every member of the record, then "ai"
// taken out by moving the last member into its place, so the object ends
// "defaultPageSize", "cloudApiUrl", "aiReasoningMode", "cloudEnabled".
std::string settings_without_ai(const store::AppSettings& settings) {
  // Starts from the whole record instead of a list of members, so a setting added to the record's
  // description goes out without a change here.
  core::Json object = core::to_json_value(settings);
  if (!object.is_object()) return "{}";
  const auto ai = object.find("ai");
  // Without an "ai" member nothing is moved and the order stays as it was. The match is on the
  // exact top-level key, so "aiReasoningMode" is not affected.
  if (ai == object.end()) return object.dump();
  // "ai" was found, so the object has at least one member and stepping back from its end is valid.
  const auto last = std::prev(object.end());
  core::Json moved = core::Json::object();
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (member == ai) {
      // For members a, ai, b, c this writes c at the place of "ai", and the loop later skips c at
      // the end, giving a, c, b. When "ai" is itself last there is nothing to move, and it is
      // simply dropped.
      if (ai != last) moved[last.key()] = last.value();
    } else if (member != last) {
      moved[member.key()] = member.value();
    }
  }
  return moved.dump();
}

// The payload text as JSON, or {} when it is not.
std::string payload_or_empty_object(const std::string& payload) {
  try {
    // Parsing checks the text and dumping writes it anew, so the spacing of the stored payload is
    // not kept. Any valid JSON passes, an array or a number as well as an object.
    return core::parse_json(payload).dump();
  } catch (const core::JsonReadError&) {
    // Only a read error is replaced; any other exception leaves the builder and reaches its
    // caller.
    return "{}";
  }
}

}  // namespace

SyncPushItem delete_push_item(const store::PendingDelete& deletion) {
  // The resource name comes from the deletion row unchanged, whereas the upsert builders mostly
  // fix it themselves. The recorded deletion time is used as it stands, with no fallback.
  return SyncPushItem{.resource = deletion.resource,
                      .op = "delete",
                      .id = deletion.id,
                      .data = core::RawJson{core::to_json_text(DeletePushData{deletion.id, deletion.deleted_at})},
                      .updated_at = deletion.deleted_at};
}

SyncPushItem workspace_push_item(const store::WorkspaceRecord& workspace, std::string_view updated_at,
                                 std::string_view now) {
  // Worked out once, so the item and its data cannot end up with different times.
  const std::string time = time_or_now(updated_at, now);
  return upsert_item("workspace", workspace.id,
                     WorkspacePushData{workspace.id, workspace.name, workspace.pinned, workspace.sync_settings, time},
                     time);
}

SyncPushItem project_push_item(const store::ProjectRecord& project, std::string_view updated_at,
                               bool send_schema_path, std::string_view now) {
  const std::string time = time_or_now(updated_at, now);
  // The switch affects the path alone; the project itself is sent either way.
  return upsert_item("project", project.id,
                     ProjectPushData{project.id, project.workspace_id, project.name, project.pinned,
                                     send_schema_path ? project.schema_path : std::nullopt, time},
                     time);
}

SyncPushItem connection_push_item(const store::ConnectionRecord& connection, std::string_view updated_at,
                                  bool send_schema_path, std::string_view now) {
  const std::string time = time_or_now(updated_at, now);
  // Named initialisers keep this long list readable, but C++ requires them in the order in which
  // the struct declares its members.
  return upsert_item("connection", connection.id,
                     ConnectionPushData{.id = connection.id,
                                        .project_id = connection.project_id,
                                        .name = connection.name,
                                        .db_type = connection.db_type,
                                        .host = connection.host,
                                        .port = connection.port,
                                        .database = connection.database,
                                        .ssl_mode = connection.ssl_mode,
                                        .pinned = connection.pinned,
                                        .timeout_secs = connection.timeout_secs,
                                        .schema_path = send_schema_path ? connection.schema_path : std::nullopt,
                                        .schema = connection.schema,
                                        .updated_at = time},
                     time);
}

SyncPushItem folder_push_item(const store::QueryFolder& folder) {
  // Trimming makes a time of white space count as missing, which time_or_now would let through.
  // With created "T1", an updated time of "  " gives "T1" and one of "T2" gives "T2".
  const bool blank = core::trim_unicode_white_space(folder.updated_at).empty();
  const std::string time = blank ? folder.created_at : folder.updated_at;
  return upsert_item("folder", folder.id,
                     FolderPushData{folder.id, folder.connection_id, folder.name, folder.sort_order, time}, time);
}

SyncPushItem favorite_push_item(const store::QueryFavorite& favorite) {
  // Looks at whether a value is present, not at its content, so there is no trimming here as there
  // is for folders.
  const std::string time = favorite.updated_at.value_or(favorite.created_at);
  return upsert_item("favorite", favorite.id,
                     FavoritePushData{favorite.id, favorite.connection_id, favorite.folder_id, favorite.name,
                                      favorite.sql, favorite.pinned, time},
                     time);
}

SyncPushItem dashboard_push_item(const store::Dashboard& dashboard) {
  // The definition is handed over as raw JSON without the parse that blob payloads get.
  return upsert_item("dashboard", dashboard.id,
                     DashboardPushData{dashboard.id, dashboard.connection_id, dashboard.name, dashboard.description,
                                       dashboard.definition, dashboard.created_at, dashboard.updated_at},
                     dashboard.updated_at);
}

SyncPushItem blob_push_item(std::string_view resource, std::string_view connection_id, const store::SyncBlob& blob) {
  // Both blobs of a connection carry the same item id, so only `resource` tells them apart.
  return upsert_item(resource, std::string(connection_id),
                     BlobPushData{std::string(connection_id), core::RawJson{payload_or_empty_object(blob.payload)},
                                  blob.updated_at},
                     blob.updated_at);
}

SyncPushItem profile_push_item(const store::UserProfile& profile) {
  // With no id, the resource name alone says what the item is.
  return upsert_item("profile", std::nullopt, ProfilePushData{profile.display_name, profile.bio, profile.updated_at},
                     profile.updated_at);
}

SyncPushItem settings_push_item(const store::UserProfile& profile) {
  // Takes its time from the same record as the profile item, so a change to either one moves the
  // time of both.
  return upsert_item("settings", std::nullopt,
                     SettingsPushData{core::RawJson{settings_without_ai(profile.settings)}, profile.updated_at},
                     profile.updated_at);
}

}  // namespace quorvel::sync
