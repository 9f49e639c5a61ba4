// The store-backed commands over the real binary's stdio transport.

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "support/quorvel_process.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::QuorvelProcess;
using testing::Row;
using testing::sqlite_exec;
using testing::sqlite_rows;

// Each test gets a fresh home folder and its own process on it, so stores never mix. Tests act
// through the app's commands and open the SQLite file directly for what they check by SQL, such as
// the sync and known-host tables.
class StoreCommands : public ::testing::Test {
 protected:
  // The first answer comes after setup, so the store exists from here on.
  void SetUp() override { ASSERT_EQ(app.ok("ping"), "pong"); }

  // The same guest folder also holds the file-databases folder used further down, so both paths
  // must change together.
  fs::path store_file() const { return app.data_dir() / "guest" / "quorvel.sqlite"; }

  // Connections are saved by the connections commands; here the row is
  // written the way they store it.
  void insert_connection(const std::string& id, const std::string& project_id, const std::string& db_type = "postgresql",
                         const std::string& database = "db") {
    // The values are spliced into the SQL unescaped, so ids, names and paths must not contain a
    // single quote. Pin state, timeout and read-only flag are left out; list_connections then
    // shows them as false, 30 and false.
    sqlite_exec(store_file(),
                "INSERT INTO connections (id, project_id, name, db_type, host, port, username, database_name, ssl_mode) "
                "VALUES ('" + id + "', '" + project_id + "', 'conn " + id + "', '" + db_type + "', 'h', 5432, 'u', '" +
                    database + "', 'disable')");
  }

  // Returns the id from the reply, since the test cannot know it beforehand. Both arguments go
  // into the JSON unescaped, so they must be free of quotes and backslashes.
  std::string save_project(const std::string& workspace_id, const std::string& name) {
    return app
        .ok("save_project", R"({"input":{"workspaceId":")" + workspace_id + R"(","name":")" + name + R"(","pinned":false}})")
        .at("id")
        .get<std::string>();
  }

  // Declared before the process because members are destroyed in reverse order: the process has to
  // go before the folder it works in.
  testing::TempDir home;
  QuorvelProcess app{home.path()};
};

TEST_F(StoreCommands, SavesListsPinsAndDeletesWorkspacesAndProjects) {
  const core::Json workspace = app.ok("save_workspace", R"({"input":{"name":"Team","pinned":false,"shared":true}})");
  const std::string workspace_id = workspace.at("id").get<std::string>();
  // 36 characters is the length of a UUID written with hyphens; the value itself differs from run
  // to run.
  EXPECT_EQ(workspace_id.size(), 36u);
  // Comparing the dumped text pins the set of fields and their order as well as the values. The
  // input had no syncSettings, so this also fixes the defaults: five sync flags on, local
  // credentials off.
  EXPECT_EQ(workspace.dump(),
            R"({"id":")" + workspace_id +
                R"(","name":"Team","pinned":false,"shared":true,"syncSettings":{"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":false}})");

  // Pinning by saving again keeps what the save leaves out.
  const core::Json pinned =
      app.ok("save_workspace", R"({"input":{"id":")" + workspace_id + R"(","name":"Team","pinned":true}})");
  // The second save did not mention shared, yet it stays true: a save with an id merges into the
  // stored record instead of replacing it.
  EXPECT_TRUE(pinned.at("shared").get<bool>());
  const core::Json workspaces = app.ok("list_workspaces");
  // A new store already holds "Mi workspace", hence two. It is an ASSERT because the lines below
  // index into the list.
  ASSERT_EQ(workspaces.size(), 2u);
  EXPECT_EQ(workspaces[0].at("id"), workspace_id) << "pinned first";
  EXPECT_EQ(workspaces[1].at("name"), "Mi workspace");

  // The blanks around schemaPath are there on purpose: the reply must show the path trimmed.
  const core::Json project = app.ok(
      "save_project", R"({"input":{"workspaceId":")" + workspace_id + R"(","name":"Api","pinned":false,"schemaPath":"  /srv/repos/api  "}})");
  const std::string project_id = project.at("id").get<std::string>();
  EXPECT_EQ(project.dump(), R"({"id":")" + project_id + R"(","workspaceId":")" + workspace_id +
                                R"(","name":"Api","pinned":false,"schemaPath":"/srv/repos/api"})");
  const core::Json projects = app.ok("list_projects");
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0], project) << "Api sorts before General";
  // The built-in General project has no path, and the key is then absent rather than null.
  EXPECT_FALSE(projects[1].contains("schemaPath"));

  insert_connection("c1", project_id);
  // The reply is the new pin state, so two calls give true and then false, and the listing below
  // must show pinned as false again.
  EXPECT_EQ(app.ok("toggle_connection_pin", R"({"id":"c1"})"), true);
  EXPECT_EQ(app.ok("toggle_connection_pin", R"({"id":"c1"})"), false);
  EXPECT_EQ(app.ok("list_connections").at(0).dump(),
            R"({"id":"c1","projectId":")" + project_id +
                R"(","name":"conn c1","dbType":"postgresql","host":"h","port":5432,"username":"u","database":"db","sslMode":"disable","pinned":false,"timeoutSecs":30,"readOnly":false})");
  // The workspace was saved twice and the connection toggled twice, yet one row stands for each
  // record: repeated changes do not pile up. The order by seq is the order in which the records
  // were first changed.
  EXPECT_EQ(sqlite_rows(store_file(), "SELECT resource, id FROM sync_dirty ORDER BY seq"),
            (std::vector<Row>{{"workspace", workspace_id}, {"project", project_id}, {"connection", "c1"}}));

  // The host is trimmed and lowercased before it becomes a key, so " DB-Server " and "db-server"
  // both end up as db-server:22, and the second call replaces the fingerprint instead of adding a
  // row.
  app.ok("trust_ssh_host", R"({"host":" DB-Server ","port":22,"fingerprint":"SHA256:old"})");
  app.ok("trust_ssh_host", R"({"host":"db-server","port":22,"fingerprint":"SHA256:new"})");
  EXPECT_EQ(sqlite_rows(store_file(), "SELECT host_port, fingerprint FROM ssh_known_hosts"),
            (std::vector<Row>{{"db-server:22", "SHA256:new"}}));

  EXPECT_TRUE(app.ok("delete_project", R"({"id":")" + project_id + R"("})").is_null());
  // The project left is General. The connection c1 was in the deleted project and went with it,
  // although nobody deleted it by name.
  EXPECT_EQ(app.ok("list_projects").size(), 1u);
  EXPECT_EQ(app.ok("list_connections").size(), 0u);
}

TEST_F(StoreCommands, DeleteWorkspaceRecordsPendingDeletesFromTheLeavesUp) {
  const std::string w = app.ok("save_workspace", R"({"input":{"name":"W","pinned":false}})").at("id").get<std::string>();
  const std::string p = save_project(w, "P");
  // Q stays empty: a project without connections must still get its own pending delete.
  const std::string q = save_project(w, "Q");
  // Everything saved below hangs on this one connection, which gives the delete three levels to
  // walk: workspace, project, connection.
  insert_connection("A", p);
  const std::string f = app.ok("save_query_folder", R"({"connectionId":"A","name":"F"})").at("id").get<std::string>();
  // Favorites list the latest first: H is saved before G.
  const std::string h = app.ok("save_query_favorite", R"({"connectionId":"A","name":"H","sql":"select 2"})").at("id").get<std::string>();
  const std::string g = app.ok("save_query_favorite", R"({"connectionId":"A","name":"G","sql":"select 1"})").at("id").get<std::string>();
  const std::string d =
      app.ok("save_dashboard", R"({"connectionId":"A","name":"D","definition":{"tiles":[]}})").at("id").get<std::string>();

  EXPECT_TRUE(app.ok("delete_workspace", R"({"id":")" + w + R"("})").is_null());

  // Rowid order is the order of recording, so children must come before their parents. The
  // favorites appear as G, H because they follow the listing order. Business rules and memory are
  // recorded under the connection's id even though none were saved here.
  EXPECT_EQ(sqlite_rows(store_file(), "SELECT resource, id FROM sync_pending_deletes ORDER BY rowid"),
            (std::vector<Row>{{"folder", f},
                              {"favorite", g},
                              {"favorite", h},
                              {"dashboard", d},
                              {"business_rules", "A"},
                              {"business_memory", "A"},
                              {"connection", "A"},
                              {"project", p},
                              {"project", q},
                              {"workspace", w}}));
  // Pending deletes are only the record for syncing; the local rows themselves must be gone too.
  for (const char* table : {"connections", "query_folders", "query_favorites", "dashboards"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(sqlite_rows(store_file(), std::string("SELECT COUNT(*) FROM ") + table), (std::vector<Row>{{"0"}}));
  }
  // General is not part of W, so it has to survive.
  EXPECT_EQ(sqlite_rows(store_file(), "SELECT name FROM projects"), (std::vector<Row>{{"General"}}));
}

TEST_F(StoreCommands, DeleteConnectionRemovesOnlyItsOwnFileDatabase) {
  const fs::path folder = app.data_dir() / "guest" / "file-databases";
  fs::create_directories(folder);
  struct Case {
    std::string id;
    fs::path file;
    bool removed;
  };
  // The escaping path begins with the folder's text but its ".." leads out to guest/kept.db. A
  // plain prefix comparison would delete that file, so the path has to be resolved before it is
  // judged.
  for (const Case& c : std::vector<Case>{{"inside", folder / "sales.db", true},
                                         {"escaping", folder / ".." / "kept.db", false},
                                         {"elsewhere", home.path() / "mine.db", false}}) {
    SCOPED_TRACE(c.id);
    // The file must exist beforehand, or the check that it was removed would pass without any
    // deletion.
    core::write_file_atomically(c.file, "sqlite bytes");
    insert_connection(c.id, "p", "sqlite", c.file.string());
    EXPECT_TRUE(app.ok("delete_connection", R"({"id":")" + c.id + R"("})").is_null());
    EXPECT_EQ(fs::exists(c.file), !c.removed);
  }
  // All three connections are gone, including the two whose files were kept.
  EXPECT_EQ(app.ok("list_connections").size(), 0u);
}

TEST_F(StoreCommands, RefusesBadArgumentsWithTheExactMessage) {
  struct Case {
    std::string command;
    std::string args;
    std::string message;
  };
  // The first four cases fail while the arguments are decoded: a missing field, a wrong type, a
  // missing key and 70000, which is above the u16 limit of 65535. The others decode well and fail
  // later: an unknown id, an id made of blanks and a tab, and base64 whose three characters lack
  // their padding.
  for (const Case& c : std::vector<Case>{
           {"save_project", R"({"input":{"workspaceId":"w","pinned":false}})",
            "invalid args `input` for command `save_project`: missing field `name`"},
           {"save_workspace", R"({"input":{"name":"W","pinned":false,"syncSettings":{"syncProjects":1}}})",
            "invalid args `input` for command `save_workspace`: invalid type: integer `1`, expected a boolean"},
           {"delete_workspace", "{}",
            "invalid args `id` for command `delete_workspace`: command delete_workspace missing required key id"},
           {"trust_ssh_host", R"({"host":"db","port":70000,"fingerprint":"SHA256:x"})",
            "invalid args `port` for command `trust_ssh_host`: invalid value: integer `70000`, expected u16"},
           {"toggle_connection_pin", R"({"id":"missing"})", "Store error: Query returned no rows"},
           {"save_business_memory", R"({"store":{"connectionId":"  \t"}})", "connectionId required"},
           {"write_binary_file", R"({"filePath":"/tmp/never-written","contentBase64":"abc"})",
            "invalid base64: Invalid padding"},
       }) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(app.err(c.command, c.args), c.message);
  }
  // None of the refused calls may leave a change marked for syncing.
  EXPECT_EQ(sqlite_rows(store_file(), "SELECT COUNT(*) FROM sync_dirty"), (std::vector<Row>{{"0"}}));
}

}  // namespace
}  // namespace quorvel
