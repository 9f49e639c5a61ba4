/*
 * Pins down how records pulled from the cloud become store inputs. Every test feeds small JSON
 * records to one of the conversions, passing ids, the local record or the present time beside
 * them, and compares the whole result or the member in question. In general a member that is
 * missing or of the wrong type gives way to the local value or a default instead of failing the
 * pull; numbers too large for their field are the exception, as they are cut to its width.
 */
#include "sync/pulled_record.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace quorvel::sync {
namespace pulled_record_test {

// The ids are passed to the conversions separately, so a record here may leave them out.
PulledRecord record_of(const char* json) { return PulledRecord(core::RawJson{json}); }

TEST(PulledRecord, WorkspacesTakeTheirDefaultsAndTheSharedRole) {
  struct Case {
    const char* json;
    store::WorkspaceInput expected;
  };
  const store::WorkspaceSyncSettings all_on{};
  // The role is compared exactly: "viewer" and "editor" make a workspace shared, "Editor" does
  // not. Only a real `true` pins, so 1 is ignored, and so are a numeric name, time or a text for
  // the settings. Settings that name one switch leave the others on.
  for (const Case& c : std::vector<Case>{
           {R"({"id":"w1"})", {.id = "w1", .name = "Workspace", .shared = false, .sync_settings = all_on}},
           {R"({"id":"w1","role":"Editor","pinned":1})", {.id = "w1", .name = "Workspace", .shared = false, .sync_settings = all_on}},
           {R"({"id":"w1","role":"viewer","pinned":true,"name":"Ops"})",
            {.id = "w1", .name = "Ops", .pinned = true, .shared = true, .sync_settings = all_on}},
           {R"({"id":"w1","role":"editor","syncSettings":{"syncDashboards":false},"updatedAt":"t"})",
            {.id = "w1", .name = "Workspace", .shared = true, .sync_settings = store::WorkspaceSyncSettings{.sync_dashboards = false}, .updated_at = "t"}},
           {R"({"id":"w1","name":7,"syncSettings":"all","updatedAt":5})",
            {.id = "w1", .name = "Workspace", .shared = false, .sync_settings = all_on}},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(core::to_json_text(pulled_workspace(record_of(c.json), "w1")), core::to_json_text(c.expected));
  }
}

TEST(PulledRecord, ConnectionsTakeTheirDefaultsAndKeepWhatBelongsToThisMachine) {
  // Each value differs from the defaults in `base`, so the result shows whether the local record
  // was used.
  const store::ConnectionRecord local{.id = "c1",
                                      .username = "bob",
                                      .ssl_mode = db::SslMode::kRequire,
                                      .schema_path = "/home/bob/repo",
                                      .schema = "sales"};
  struct Case {
    const char* json;
    bool has_local;
    db::ConnectionInput expected;
  };
  // What an empty record turns into. The cases below state only how they depart from it.
  const db::ConnectionInput base{.id = "c1", .project_id = "p1", .name = "Connection", .host = "localhost",
                                 .port = 5432, .timeout_secs = 30};
  const auto with = [&](auto change) {
    db::ConnectionInput input = base;
    change(input);
    return input;
  };
  // Numbers are cut to the width of their field: 70000 - 65536 = 4464 for the port, and 4294967297
  // - 4294967296 = 1 for the timeout. A negative port or one given as text leaves 5432. With a
  // local record, the user name is always the local one, while TLS mode, schema and path are local
  // only where the pulled one is missing or, for the path, a drive-letter path.
  for (const Case& c : std::vector<Case>{
           {R"({})", false, base},
           {R"({"dbType":"mssql","port":"5433","sslMode":"bogus"})", false,
            with([](auto& i) { i.db_type = db::DbType::kSqlserver; })},
           {R"({"dbType":"Postgres","port":70000,"timeoutSecs":4294967297})", false,
            with([](auto& i) { i.port = 4464; i.timeout_secs = 1; })},
           {R"({"dbType":"mariadb","port":-1,"sslMode":"verify","pinned":"yes"})", false,
            with([](auto& i) { i.db_type = db::DbType::kMariadb; i.ssl_mode = db::SslMode::kVerify; })},
           {R"({"host":"db2","database":"d","schemaPath":"C:\\repos\\x"})", true,
            with([](auto& i) {
              i.host = "db2";
              i.database = "d";
              i.username = "bob";
              i.ssl_mode = db::SslMode::kRequire;
              i.schema_path = "/home/bob/repo";
              i.schema = "sales";
            })},
           {R"({"sslMode":"disable","schema":"hr","schemaPath":"/srv/repo","updatedAt":"t"})", true,
            with([](auto& i) {
              i.username = "bob";
              i.schema_path = "/srv/repo";
              i.schema = "hr";
              i.updated_at = "t";
            })},
       }) {
    SCOPED_TRACE(c.json);
    // Without a local record the connection is new to this machine, and the gaps are filled from
    // the defaults alone.
    EXPECT_EQ(core::to_json_text(
                  pulled_connection(record_of(c.json), "c1", "p1", c.has_local ? std::optional(local) : std::nullopt)),
              core::to_json_text(c.expected));
  }
}

TEST(PulledRecord, LibraryRecordsTakeTheirDefaults) {
  constexpr std::string_view now = "NOW";
  // 4294967295 is 2^32 - 1 and becomes -1 in a signed 32-bit field, whereas the fraction 2.5 is no
  // usable order and gives 0. A missing creation time becomes `now`, and a missing update time
  // takes the creation time, here "c".
  EXPECT_EQ(pulled_folder(record_of(R"({"sortOrder":4294967295})"), "d1", "c1", now),
            (store::QueryFolder{.id = "d1", .connection_id = "c1", .name = "Folder", .sort_order = -1,
                                .created_at = "NOW", .updated_at = "NOW"}));
  EXPECT_EQ(pulled_folder(record_of(R"({"sortOrder":2.5,"createdAt":"c","name":"N"})"), "d1", "c1", now),
            (store::QueryFolder{.id = "d1", .connection_id = "c1", .name = "N", .sort_order = 0,
                                .created_at = "c", .updated_at = "c"}));
  // A folder id that is not text means no folder. Unlike a folder, a favorite without an update
  // time keeps that member unset.
  EXPECT_EQ(pulled_favorite(record_of(R"({"folderId":3})"), "f1", "c1", now),
            (store::QueryFavorite{.id = "f1", .connection_id = "c1", .name = "Query", .sql = "", .created_at = "NOW"}));
  EXPECT_EQ(pulled_dashboard(record_of(R"({})"), "b1", "c1", now).definition, core::RawJson{"{}"});
  // An explicit null is a definition and is kept as "null"; only a missing one becomes an empty
  // object.
  EXPECT_EQ(pulled_dashboard(record_of(R"({"definition":null,"updatedAt":"u"})"), "b1", "c1", now),
            (store::Dashboard{.id = "b1", .connection_id = "c1", .name = "Dashboard",
                              .definition = core::RawJson{"null"}, .created_at = "NOW", .updated_at = "u"}));
}

TEST(PulledRecord, ProjectsPreferAUsablePulledSchemaPath) {
  const store::ProjectRecord local{.id = "p1", .schema_path = "/mine"};
  struct Case {
    const char* json;
    std::optional<std::string> path;
  };
  // The pulled path wins once it is trimmed, unless it is empty, missing or begins with a drive
  // letter; then the local path stays.
  for (const Case& c : std::vector<Case>{{R"({"schemaPath":""})", "/mine"},
                                         {R"({"schemaPath":"D:\\repo"})", "/mine"},
                                         {R"({"schemaPath":" /theirs "})", "/theirs"},
                                         {R"({"name":"N"})", "/mine"}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(pulled_project(record_of(c.json), "p1", "w1", local).schema_path, c.path);
  }
  EXPECT_EQ(pulled_project(record_of(R"({})"), "p1", "w1", std::nullopt),
            (store::ProjectInput{.id = "p1", .workspace_id = "w1", .name = "Project"}));
}

}  // namespace pulled_record_test
}  // namespace quorvel::sync
