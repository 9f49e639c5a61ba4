/*
 * Fixes the exact JSON that each kind of record sends to the cloud. A table pairs every push item
 * builder with its full text, so names, order, nulls and left-out members are all part of the
 * contract, and a separate test covers the settings, where the list of keys matters more than the
 * values. In each item the record's time stands twice, inside `data` and beside it, and both must
 * agree. The builders differ in what they do when that time is missing.
 */
#include "sync/push_items.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace quorvel::sync {
namespace push_items_test {

// The time of the push, handed to the builders that may need a substitute. In the table only the
// workspace ends up with it, because the project and the connection bring times of their own.
constexpr std::string_view kNow = "2030-01-02T03:04:05.123+00:00";

TEST(PushItems, EachResourceSendsItsMembersInWireOrder) {
  struct Case {
    std::string name;
    SyncPushItem item;
    std::string json;
  };
  // User name, read-only flag and SSH settings are filled in on purpose: were they empty, their
  // absence from the JSON would prove nothing. `schema` is left unset and has to appear as null.
  const store::ConnectionRecord connection{.id = "c1",
                                           .project_id = "p1",
                                           .name = "Ventas",
                                           .db_type = db::DbType::kSqlserver,
                                           .host = "db.local",
                                           .port = 1433,
                                           .username = "sa",
                                           .database = "sales",
                                           .ssl_mode = db::SslMode::kVerify,
                                           .timeout_secs = 45,
                                           .schema_path = "/repos/sales",
                                           .read_only = true,
                                           .ssh = db::SshConfig{.host = "bastion"}};
  // Missing times are treated by kind. A workspace with an empty time takes kNow, and a folder
  // whose time is only blanks takes its creation time "t0". A favorite tells empty from unset: ""
  // is sent as it is, and only an unset time falls back to "t0". The flag before kNow decides on
  // the schema path, so the project's "/r" turns into null with false while the connection's path
  // is sent with true. An unset folder or description is written as null, but the profile has no
  // `id` member at all.
  const std::vector<Case> cases = {
      {"a deletion carries its id and time twice",
       delete_push_item(store::PendingDelete{"favorite", "f1", "2024-01-01T00:00:00+00:00"}),
       R"({"resource":"favorite","op":"delete","id":"f1","data":{"id":"f1","deletedAt":"2024-01-01T00:00:00+00:00"},"updatedAt":"2024-01-01T00:00:00+00:00"})"},
      {"a workspace without a time takes the push's",
       workspace_push_item(store::WorkspaceRecord{.id = "w1", .name = "Equipo", .pinned = true, .shared = true,
                                                  .sync_settings = {.sync_dashboards = false}},
                           "", kNow),
       R"({"resource":"workspace","op":"upsert","id":"w1","data":{"id":"w1","name":"Equipo","pinned":true,"syncSettings":{"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":false,"storeCredentialsLocally":true},"updatedAt":"2030-01-02T03:04:05.123+00:00"},"updatedAt":"2030-01-02T03:04:05.123+00:00"})"},
      {"a project whose workspace keeps schema versions local sends null",
       project_push_item(store::ProjectRecord{.id = "p1", .workspace_id = "w1", .name = "P", .schema_path = "/r"}, "t1",
                         false, kNow),
       R"({"resource":"project","op":"upsert","id":"p1","data":{"id":"p1","workspaceId":"w1","name":"P","pinned":false,"schemaPath":null,"updatedAt":"t1"},"updatedAt":"t1"})"},
      {"a connection sends no user name, read-only flag or SSH settings",
       connection_push_item(connection, "t2", true, kNow),
       R"({"resource":"connection","op":"upsert","id":"c1","data":{"id":"c1","projectId":"p1","name":"Ventas","dbType":"sqlserver","host":"db.local","port":1433,"database":"sales","sslMode":"verify","pinned":false,"timeoutSecs":45,"schemaPath":"/repos/sales","schema":null,"updatedAt":"t2"},"updatedAt":"t2"})"},
      {"a folder modified only in blanks sends its creation time",
       folder_push_item(store::QueryFolder{.id = "d1", .connection_id = "c1", .name = "Informes", .sort_order = -2,
                                           .created_at = "t0", .updated_at = " \t"}),
       R"({"resource":"folder","op":"upsert","id":"d1","data":{"id":"d1","connectionId":"c1","name":"Informes","sortOrder":-2,"updatedAt":"t0"},"updatedAt":"t0"})"},
      {"a favorite with an empty time sends it empty",
       favorite_push_item(store::QueryFavorite{.id = "f1", .connection_id = "c1", .name = "Q", .sql = "select 1",
                                               .created_at = "t0", .pinned = true, .updated_at = ""}),
       R"({"resource":"favorite","op":"upsert","id":"f1","data":{"id":"f1","connectionId":"c1","folderId":null,"name":"Q","sql":"select 1","pinned":true,"updatedAt":""},"updatedAt":""})"},
      {"a favorite never updated sends its creation time",
       favorite_push_item(store::QueryFavorite{.id = "f2", .connection_id = "c1", .name = "Q", .sql = "",
                                               .created_at = "t0", .folder_id = "d1"}),
       R"({"resource":"favorite","op":"upsert","id":"f2","data":{"id":"f2","connectionId":"c1","folderId":"d1","name":"Q","sql":"","pinned":false,"updatedAt":"t0"},"updatedAt":"t0"})"},
      {"a dashboard sends its definition as stored",
       dashboard_push_item(store::Dashboard{.id = "b1", .connection_id = "c1", .name = "KPI",
                                            .definition = core::RawJson{R"({"w":[1,2]})"}, .created_at = "t0",
                                            .updated_at = "t1"}),
       R"({"resource":"dashboard","op":"upsert","id":"b1","data":{"id":"b1","connectionId":"c1","name":"KPI","description":null,"definition":{"w":[1,2]},"createdAt":"t0","updatedAt":"t1"},"updatedAt":"t1"})"},
      {"business memory that is not JSON is sent as an empty object",
       blob_push_item("business_memory", "c1", store::SyncBlob{.payload = "not json", .updated_at = "t3"}),
       R"({"resource":"business_memory","op":"upsert","id":"c1","data":{"connectionId":"c1","store":{},"updatedAt":"t3"},"updatedAt":"t3"})"},
      {"the profile has no id and no e-mail",
       profile_push_item(store::UserProfile{.display_name = "Ana", .email = "ana@x", .bio = "DBA", .updated_at = "t4"}),
       R"({"resource":"profile","op":"upsert","data":{"displayName":"Ana","bio":"DBA","updatedAt":"t4"},"updatedAt":"t4"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing text instead of parsed values makes the order of the members count.
    EXPECT_EQ(core::to_json_text(c.item), c.json);
  }
}

TEST(PushItems, SettingsGoWithoutTheModelSettingsAndTheLastMemberInTheirPlace) {
  store::UserProfile profile{.updated_at = "t5"};
  profile.settings.cloud_api_url = "https://cloud.example/api/v1";
  // Gives a model setting a value of its own, so there is something to leave out; no key for it
  // may appear in the list below.
  profile.settings.ai.provider = "gemini";
  const SyncPushItem item = settings_push_item(profile);
  // Like the profile, the settings are sent without an id.
  EXPECT_EQ(item.id, std::nullopt);
  EXPECT_EQ(item.updated_at, "t5");
  // `data` holds finished JSON text, so it has to be parsed before its members can be looked at.
  const core::Json data = core::parse_json(item.data.text);
  std::vector<std::string> keys;
  for (const auto& member : data.at("settings").items()) keys.push_back(member.key());
  // The keys are compared as a sequence: a new setting, a renamed one or a change of order fails
  // here. `aiReasoningMode` stands between `cloudApiUrl` and `cloudEnabled`, which closes the
  // list.
  EXPECT_EQ(keys, (std::vector<std::string>{"theme", "language", "timezone", "uiStyle", "uiDensity",
                                            "defaultTimeoutSecs", "editorFontSize", "editorWordWrap",
                                            "autoFormatSql", "confirmDestructive", "queryHistoryLimit",
                                            "sidebarWidth", "bottomPanelOpen", "bottomPanelHeight", "autoConnectLast",
                                            "defaultPageSize", "cloudApiUrl", "aiReasoningMode", "cloudEnabled"}));
  EXPECT_EQ(data.at("settings").at("cloudApiUrl"), "https://cloud.example/api/v1");
  // The same "t5" as in the item itself, so the inner and the outer time agree here too.
  EXPECT_EQ(data.at("updatedAt"), "t5");
}

}  // namespace push_items_test
}  // namespace quorvel::sync
