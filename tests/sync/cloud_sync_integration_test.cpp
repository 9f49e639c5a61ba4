// Synchronisation over the real binary: two machines of one account on one
// fake cloud, and answers the cloud should never give. Synchronisation stays
// switched off in the settings here, so only the explicit runs of
// `cloud_sync_now` reach the cloud (background runs then only clear the
// pending mark); the background triggers are sync_triggers_integration_test.

#include <gtest/gtest.h>

#include "fakes/fake_cloud.hpp"
#include "support/scoped_env.hpp"
#include "sync/binary_machine.hpp"

namespace quorvel::sync {
namespace cloud_sync_integration_test {

using testing::BinaryMachine;
using testing::Row;

// The one time the test hands to the store itself. normalise_times leaves it alone, so a push line
// that shows it proves the record's own time travelled, while "<t>" marks a time the store chose.
constexpr const char* kTime = "2030-01-01T00:00:00+00:00";

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa" and ends. `from` must not be empty, because an empty
// text matches at every position and the loop would never finish.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Times the store wrote itself become "<t>" (those the test gave stay).
void normalise_times(core::Json& value) {
  // Walks the whole tree, because the times sit at two depths in a push: beside `data` and inside
  // it. Scalars fall through both branches unchanged.
  if (value.is_array()) {
    for (core::Json& element : value) normalise_times(element);
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      // Only a string is replaced. A null or a number under one of these keys goes to the other
      // branch and stays visible, so a time of the wrong type still breaks the comparison.
      if ((key == "updatedAt" || key == "deletedAt" || key == "createdAt") && member.is_string() && member != kTime) {
        member = "<t>";
      } else {
        normalise_times(member);
      }
    }
  }
}

// Each change of a push body as one compact line.
std::vector<std::string> push_lines(const std::string& body, const std::vector<std::pair<std::string, std::string>>& names) {
  // Times are replaced in the parsed tree, names afterwards in the dumped text. Working on the
  // text catches an id wherever it occurs: the default workspace's id is replaced in its own line
  // and also as `workspaceId` of the default project. The lines are then compared as text, so the
  // order of the members counts as well as their values.
  core::Json changes = core::parse_json(body).at("changes");
  normalise_times(changes);
  std::vector<std::string> lines;
  for (const core::Json& change : changes) {
    std::string line = change.dump();
    for (const auto& [from, to] : names) replace_all(line, from, to);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Returns the first match. Without one the failure is recorded but the test runs on with an empty
// id, since ADD_FAILURE does not stop it.
std::string id_named(const core::Json& records, const std::string& name) {
  for (const core::Json& record : records) {
    if (record.at("name") == name) return record.at("id").get<std::string>();
  }
  ADD_FAILURE() << "no record named " << name;
  return "";
}

// Fills a machine with one record for each rule the first push has to obey: a workspace that
// shares everything, one that keeps its library and schema versions to itself, a SQLite
// connection, and records deleted before any run. Parents are saved before what hangs from them,
// and the deletions come last.
void save_a_machines_data(testing::QuorvelProcess& a) {
  const std::string t = kTime;
  // Saved without any `syncSettings`, this workspace shows up in the push with
  // `storeCredentialsLocally` false. The next one gives only two switches, and the push shows its
  // unnamed ones as true, that one included.
  a.ok("save_workspace", R"({"input":{"id":"w-team","name":"Equipo","pinned":false,"updatedAt":")" + t + R"("}})");
  a.ok("save_workspace", R"({"input":{"id":"w-private","name":"Privado","pinned":true,"updatedAt":")" + t +
                             R"(","syncSettings":{"syncQueryLibrary":false,"syncSchemaVersions":false}}})");
  // Both p-app and p-secret have a schema path, so the null sent for p-secret can only come from
  // its workspace's switch. p-old is there to be deleted together with its connection.
  for (const char* project : {R"("id":"p-app","workspaceId":"w-team","name":"App","schemaPath":"/srv/repos/app")",
                              R"("id":"p-secret","workspaceId":"w-private","name":"Secreto","schemaPath":"/srv/repos/secret")",
                              R"("id":"p-old","workspaceId":"w-team","name":"Viejo")"}) {
    a.ok("save_project", std::string(R"({"input":{)") + project + R"(,"pinned":false,"updatedAt":")" + t + R"("}})");
  }
  // c-pg carries a user name and a password, neither of which may turn up in its push line. c-file
  // is the SQLite connection, c-priv lives in the private workspace, and c-old goes down with
  // p-old.
  for (const char* connection :
       {R"("id":"c-pg","projectId":"p-app","name":"Ventas","dbType":"postgresql","host":"db.example","port":5432,"username":"alice","password":"pw-alice","database":"sales","sslMode":"require","schemaPath":"/srv/repos/app","schema":"public")",
        R"("id":"c-file","projectId":"p-app","name":"Local","dbType":"sqlite","host":"","port":0,"username":"","database":"/home/alice/local.db","sslMode":"disable")",
        R"("id":"c-priv","projectId":"p-secret","name":"Nomina","dbType":"mysql","host":"hr.example","port":3306,"username":"hr","database":"hr","sslMode":"disable")",
        R"("id":"c-old","projectId":"p-old","name":"Old","dbType":"postgresql","host":"old.example","port":5432,"username":"u","database":"d","sslMode":"disable")"}) {
    a.ok("save_connection", std::string(R"({"input":{)") + connection + R"(,"pinned":false,"timeoutSecs":30,"updatedAt":")" +
                                t + R"("}})");
  }
  // f-file must be pushed although its connection is not, and f-priv must stay behind because its
  // workspace keeps the query library here. f-doomed is pushed first and deleted much later, while
  // f-gone is deleted before the cloud has ever heard of it.
  for (const char* favorite : {R"("connectionId":"c-pg","name":"Top","sql":"select 1","id":"f-kept")",
                               R"("connectionId":"c-pg","name":"Doomed","sql":"select 2","id":"f-doomed")",
                               R"("connectionId":"c-pg","name":"Gone","sql":"select 3","id":"f-gone")",
                               R"("connectionId":"c-file","name":"Local","sql":"select 4","id":"f-file")",
                               R"("connectionId":"c-priv","name":"Salaries","sql":"select 5","id":"f-priv")"}) {
    a.ok("save_query_favorite", std::string("{") + favorite + "}");
  }
  a.ok("save_query_folder", R"({"connectionId":"c-pg","name":"Informes","id":"d-reports"})");
  // Neither record has reached the cloud yet, but their deletions are still expected in the first
  // push. Deleting p-old leaves more than one: its connection c-old and that connection's business
  // rules and memory are reported as well.
  a.ok("delete_query_favorite", R"({"id":"f-gone"})");
  a.ok("delete_project", R"({"id":"p-old"})");
}

// Gives each test a fake cloud of its own with one account in it, as gtest builds a new fixture
// for every test. `cloud` has to be declared before `address`, because members are initialised in
// the order of declaration and `address` asks the cloud for its URL. Machines are started in the
// test bodies, when both are ready.
class CloudSyncOverTheBinary : public ::testing::Test {
 protected:
  CloudSyncOverTheBinary() { cloud.add_account("u1", "ana@example.test", "access-u1", "refresh-u1"); }

  // Call it only after a push has been made, since back() on an empty list is undefined. A push
  // the cloud refused counts as well, as the last section of the first test shows by finding both
  // attempts in the same list.
  std::string last_push_body() { return cloud.http().requests_to("/sync/push").back().body; }

  fakes::FakeCloud cloud;
  testing::ScopedEnv address{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
};

TEST_F(CloudSyncOverTheBinary, TwoMachinesOfOneAccountFollowEachOther) {
  BinaryMachine a_machine;
  testing::QuorvelProcess& a = a_machine.start();
  save_a_machines_data(a);
  // Each machine begins with a workspace and a project of these names but with ids of its own, so
  // the ids are looked up here and turned into placeholders in the expected lines.
  const std::string a_workspace = id_named(a.ok("list_workspaces"), "Mi workspace");
  const std::string a_project = id_named(a.ok("list_projects"), "General");

  // A's first run pulls nothing and pushes everything synchronised: the
  // deletions ranked children first, the workspaces whatever their switches,
  // the schema path only where schema versions synchronise, no SQLite
  // connection (its favorite goes), nothing of a workspace that keeps its
  // query library here, and the settings without the model settings.
  const core::Json first = a.ok("cloud_sync_now");
  // 5 deletions, 3 workspaces, 3 projects, 2 connections, 1 folder, 3 favorites, the profile and
  // the settings: 5 + 3 + 3 + 2 + 1 + 3 + 2 = 19. A new synchronised record in
  // save_a_machines_data changes this number and the list below.
  EXPECT_EQ(first.at("pushed"), 19);
  // Kept apart only for its length; it is the last line of the expected push. `<cloud>` stands
  // where push_lines puts the fake cloud's address. Like the profile, the settings carry no id.
  const std::string settings_line =
      R"({"resource":"settings","op":"upsert","data":{"settings":{"theme":"dark","language":"es","timezone":"","uiStyle":"default","uiDensity":"comfortable","defaultTimeoutSecs":30,"editorFontSize":13,"editorWordWrap":false,"autoFormatSql":true,"confirmDestructive":true,"queryHistoryLimit":200,"sidebarWidth":340,"bottomPanelOpen":true,"bottomPanelHeight":280,"autoConnectLast":false,"defaultPageSize":100,"cloudApiUrl":"<cloud>","aiReasoningMode":"fast","cloudEnabled":false},"updatedAt":"<t>"},"updatedAt":"<t>"})";
  // The whole sequence is compared, so a missing, extra or misplaced change fails. Upserts run
  // from parents to children, the reverse of the deletions. Library records come connection by
  // connection: f-file of c-file stands before the folder and favorites of c-pg. The c-old rules
  // and memory are deleted in the cloud although nothing was ever saved for them here.
  EXPECT_EQ(push_lines(last_push_body(), {{a_workspace, "<default workspace>"},
                                          {a_project, "<default project>"},
                                          {cloud.base_url(), "<cloud>"}}),
            (std::vector<std::string>{
                R"({"resource":"favorite","op":"delete","id":"f-gone","data":{"id":"f-gone","deletedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"business_rules","op":"delete","id":"c-old","data":{"id":"c-old","deletedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"business_memory","op":"delete","id":"c-old","data":{"id":"c-old","deletedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"connection","op":"delete","id":"c-old","data":{"id":"c-old","deletedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"project","op":"delete","id":"p-old","data":{"id":"p-old","deletedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"workspace","op":"upsert","id":"w-private","data":{"id":"w-private","name":"Privado","pinned":true,"syncSettings":{"syncProjects":true,"syncQueryLibrary":false,"syncSchemaVersions":false,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":true},"updatedAt":"2030-01-01T00:00:00+00:00"},"updatedAt":"2030-01-01T00:00:00+00:00"})",
                R"({"resource":"workspace","op":"upsert","id":"w-team","data":{"id":"w-team","name":"Equipo","pinned":false,"syncSettings":{"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":false},"updatedAt":"2030-01-01T00:00:00+00:00"},"updatedAt":"2030-01-01T00:00:00+00:00"})",
                R"({"resource":"workspace","op":"upsert","id":"<default workspace>","data":{"id":"<default workspace>","name":"Mi workspace","pinned":false,"syncSettings":{"syncProjects":true,"syncQueryLibrary":true,"syncSchemaVersions":true,"syncBusinessRules":true,"syncDashboards":true,"storeCredentialsLocally":true},"updatedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"project","op":"upsert","id":"p-app","data":{"id":"p-app","workspaceId":"w-team","name":"App","pinned":false,"schemaPath":"/srv/repos/app","updatedAt":"2030-01-01T00:00:00+00:00"},"updatedAt":"2030-01-01T00:00:00+00:00"})",
                R"({"resource":"project","op":"upsert","id":"<default project>","data":{"id":"<default project>","workspaceId":"<default workspace>","name":"General","pinned":false,"schemaPath":null,"updatedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"project","op":"upsert","id":"p-secret","data":{"id":"p-secret","workspaceId":"w-private","name":"Secreto","pinned":false,"schemaPath":null,"updatedAt":"2030-01-01T00:00:00+00:00"},"updatedAt":"2030-01-01T00:00:00+00:00"})",
                R"({"resource":"connection","op":"upsert","id":"c-priv","data":{"id":"c-priv","projectId":"p-secret","name":"Nomina","dbType":"mysql","host":"hr.example","port":3306,"database":"hr","sslMode":"disable","pinned":false,"timeoutSecs":30,"schemaPath":null,"schema":null,"updatedAt":"2030-01-01T00:00:00+00:00"},"updatedAt":"2030-01-01T00:00:00+00:00"})",
                R"({"resource":"connection","op":"upsert","id":"c-pg","data":{"id":"c-pg","projectId":"p-app","name":"Ventas","dbType":"postgresql","host":"db.example","port":5432,"database":"sales","sslMode":"require","pinned":false,"timeoutSecs":30,"schemaPath":"/srv/repos/app","schema":"public","updatedAt":"2030-01-01T00:00:00+00:00"},"updatedAt":"2030-01-01T00:00:00+00:00"})",
                R"({"resource":"favorite","op":"upsert","id":"f-file","data":{"id":"f-file","connectionId":"c-file","folderId":null,"name":"Local","sql":"select 4","pinned":false,"updatedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"folder","op":"upsert","id":"d-reports","data":{"id":"d-reports","connectionId":"c-pg","name":"Informes","sortOrder":0,"updatedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"favorite","op":"upsert","id":"f-doomed","data":{"id":"f-doomed","connectionId":"c-pg","folderId":null,"name":"Doomed","sql":"select 2","pinned":false,"updatedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"favorite","op":"upsert","id":"f-kept","data":{"id":"f-kept","connectionId":"c-pg","folderId":null,"name":"Top","sql":"select 1","pinned":false,"updatedAt":"<t>"},"updatedAt":"<t>"})",
                R"({"resource":"profile","op":"upsert","data":{"displayName":"Usuario","bio":"","updatedAt":"<t>"},"updatedAt":"<t>"})",
                settings_line}));

  // B already has the connection, with its own user name and password.
  BinaryMachine b_machine;
  testing::QuorvelProcess& b = b_machine.start();
  const std::string b_workspace = id_named(b.ok("list_workspaces"), "Mi workspace");
  const std::string b_project = id_named(b.ok("list_projects"), "General");
  // Same id as A's connection, but in B's own project and with another name, user, password and
  // TLS mode, so that each column checked after the pull tells which side it came from.
  b.ok("save_connection", R"({"input":{"id":"c-pg","projectId":")" + b_project +
                              R"(","name":"Mis ventas","dbType":"postgresql","host":"db.example","port":5432,"username":"bob","password":"pw-bob","database":"sales","sslMode":"disable","pinned":false,"timeoutSecs":30}})");
  const core::Json b_first = b.ok("cloud_sync_now");
  // The 3 workspaces are w-team, w-private and A's starting one, the 2 connections c-pg and
  // c-priv. Records that A held back or deleted are in none of these counts.
  EXPECT_EQ(b_first.at("pulledWorkspaces"), 3);
  EXPECT_EQ(b_first.at("pulledConnections"), 2);
  EXPECT_EQ(b_first.at("pulledFavorites"), 3);
  // B's own starting workspace does not outlive the first run; the account's workspaces take its
  // place, and c-pg is found in p-app afterwards.
  EXPECT_EQ(b_machine.rows("SELECT COUNT(*) FROM workspaces WHERE id = '" + b_workspace + "'"), (std::vector<Row>{{"0"}}));
  // Project, name and TLS mode come from the cloud, while the user name stays "bob" because the
  // push never carries one. For the same reason c-priv, which B did not know before, arrives with
  // an empty user name.
  EXPECT_EQ(b_machine.rows("SELECT id, project_id, name, username, ssl_mode FROM connections ORDER BY id"),
            (std::vector<Row>{{"c-pg", "p-app", "Ventas", "bob", "require"}, {"c-priv", "p-secret", "Nomina", "", "disable"}}));
  // The pulled copy changes neither the server nor the engine and raises the TLS mode from disable
  // to require, so B's password stays in the vault.
  EXPECT_EQ(b_machine.entry("c-pg"), "pw-bob");
  // f-file is stored although its connection c-file does not exist on B, as the connection rows
  // above show.
  EXPECT_EQ(b_machine.rows("SELECT id FROM query_favorites ORDER BY id"),
            (std::vector<Row>{{"f-doomed"}, {"f-file"}, {"f-kept"}}));

  // Later runs push only what changed.
  a.ok("save_query_favorite", R"({"connectionId":"c-pg","name":"Top","sql":"select 10","id":"f-kept"})");
  // The favorite alone: the profile, the settings and the other 17 changes of the first run are
  // not sent again. The size of the body confirms that the counter tells the truth.
  EXPECT_EQ(a.ok("cloud_sync_now").at("pushed"), 1);
  EXPECT_EQ(core::parse_json(last_push_body()).at("changes").size(), 1u);

  // A conflict takes the cloud's copy.
  b.ok("save_query_favorite", R"({"connectionId":"c-pg","name":"Top","sql":"select 'B'","id":"f-kept"})");
  // Must be set before B's run, whose push of the edited favorite then meets the conflict. The key
  // is the pair of resource and id, and the text comes back as the reason in the summary.
  cloud.with_state([](fakes::FakeCloudState& s) { s.forced_conflicts[{"favorite", "f-kept"}] = "edited on another machine"; });
  const core::Json conflicted = b.ok("cloud_sync_now");
  EXPECT_EQ(conflicted.at("conflicts"), 1);
  EXPECT_EQ(conflicted.at("conflictSummaries").dump(),
            R"([{"resource":"favorite","id":"f-kept","reason":"edited on another machine"}])");
  // "select 10" is the text A pushed after B's first pull, when B had received "select 1". So
  // neither B's edit nor its older copy survived, only what the cloud holds now.
  EXPECT_EQ(b_machine.rows("SELECT sql FROM query_favorites WHERE id = 'f-kept'"), (std::vector<Row>{{"select 10"}}));

  // A deletion in the cloud beats a local edit.
  a.ok("delete_query_favorite", R"({"id":"f-doomed"})");
  // A's run has to come before B's, to put the deletion into the cloud. B's edit is saved in
  // between, so that B's run finds a changed local record and a tombstone for the same id.
  a.ok("cloud_sync_now");
  b.ok("save_query_favorite", R"({"connectionId":"c-pg","name":"Doomed","sql":"select 'still mine'","id":"f-doomed"})");
  // Counts f-doomed alone; the 5 deletions that A pushed in its first run are not counted again.
  EXPECT_EQ(b.ok("cloud_sync_now").at("tombstones"), 1);
  EXPECT_EQ(b_machine.rows("SELECT COUNT(*) FROM query_favorites WHERE id = 'f-doomed'"), (std::vector<Row>{{"0"}}));

  // A refused push is sent once more without the optional items.
  a.ok("save_dashboard", R"({"connectionId":"c-pg","name":"KPI","definition":{"charts":[]},"id":"b-kpi"})");
  // The dashboard is the optional item and the favorite is not, so the repeated push still has
  // something to carry.
  a.ok("save_query_favorite", R"({"connectionId":"c-pg","name":"New","sql":"select 6","id":"f-new"})");
  cloud.with_state([](fakes::FakeCloudState& s) { s.optional_item_rejections = 1; });
  // Taken just before the run, so the refused push is found at this index and the repeated one
  // behind it.
  const std::size_t pushes_before = cloud.http().requests_to("/sync/push").size();
  // Only what the cloud accepted counts: f-new from the second push, not the dashboard from the
  // refused one.
  EXPECT_EQ(a.ok("cloud_sync_now").at("pushed"), 1);
  const auto pushes = cloud.http().requests_to("/sync/push");
  // Has to be an ASSERT, because the next line indexes the list at `pushes_before` and would read
  // past its end if nothing had been sent.
  ASSERT_EQ(pushes.size(), pushes_before + 2);
  EXPECT_NE(pushes[pushes_before].body.find(R"("id":"b-kpi")"), std::string::npos);
  EXPECT_EQ(pushes.back().body.find(R"("id":"b-kpi")"), std::string::npos);
  EXPECT_NE(pushes.back().body.find(R"("id":"f-new")"), std::string::npos);
  // The dashboard left out of the second push keeps its mark and remains to be sent, while the
  // mark of the accepted favorite is gone.
  EXPECT_EQ(a_machine.rows("SELECT resource, id FROM sync_dirty WHERE id IN ('b-kpi', 'f-new')"),
            (std::vector<Row>{{"dashboard", "b-kpi"}}));
}

// The direct runs come first, with a debounce that never ends: the favorite
// saved while synchronisation is off would otherwise start a background run
// whose event could be taken for the one the test waits for further down,
// where the binary runs again with a short debounce.
TEST_F(CloudSyncOverTheBinary, BadAnswersFailWithTheirTextAndLoseNothing) {
  BinaryMachine machine;
  testing::QuorvelProcess& q = machine.start({.debounce_ms = testing::kNeverMs});
  // This favorite is the witness for the rest of the test: a good run sends it first, and no bad
  // answer may remove it later.
  q.ok("save_query_favorite", R"({"connectionId":"c1","name":"Kept","sql":"select 1","id":"f-kept"})");
  q.ok("cloud_sync_now");
  const std::optional<std::string> synced_at = machine.entry("cloud-last-sync-at");
  // Without a first time, the comparisons below would hold even if no run ever recorded one, as
  // two empty values are equal.
  ASSERT_TRUE(synced_at.has_value());

  // The part that is correct in every bad answer, so that each case is wrong in one place only.
  const std::string arrays = R"("workspaces":[],"projects":[],"connections":[],"folders":[])";
  struct Case {
    std::string body;
    std::string error;
  };
  // The cases are a missing list, a null in place of a list, a record without its id, and text
  // behind a complete object. For the last one only the start of the message is fixed, because the
  // rest is the parser's own wording.
  for (const Case& c : std::vector<Case>{
           {R"({"serverTime":"s",)" + arrays + R"(,"favorites":[]})", "cloud json: missing field `tombstones`; body="},
           {R"({"serverTime":"s",)" + arrays + R"(,"favorites":null,"tombstones":[]})",
            "cloud json: invalid type: null, expected a sequence; body="},
           {R"({"serverTime":"s",)" + arrays + R"(,"favorites":[{"name":"no id","connectionId":"c1"}],"tombstones":[]})",
            "favorite id"},
           {R"({"serverTime":"s",)" + arrays + R"(,"favorites":[],"tombstones":[]} and more)", "cloud json: "},
       }) {
    SCOPED_TRACE(c.body);
    // One step is one answer: it serves the next pull only, and later pulls get the fake's regular
    // answers again. The good run at the end of the test relies on that.
    cloud.http().script("/sync/pull", {fakes::FakeHttpStep::json(200, c.body)});
    const std::string error = q.err("cloud_sync_now");
    EXPECT_TRUE(error.starts_with("Store error: " + c.error)) << error;
    // Messages about the JSON itself quote the answer at their end. The missing favorite id is
    // found in an answer that parsed well, so its message is not held to that.
    if (c.error.starts_with("cloud json")) {
      EXPECT_TRUE(error.ends_with("; body=" + c.body)) << error;
    }
    // A failed run must not move the time of the last synchronisation, which still belongs to the
    // good run above.
    EXPECT_EQ(machine.entry("cloud-last-sync-at"), synced_at);
  }
  EXPECT_EQ(machine.rows("SELECT id FROM query_favorites"), (std::vector<Row>{{"f-kept"}}));

  // A token inside a bad answer reaches no log, vault entry or event.
  testing::QuorvelProcess& restarted = machine.start();
  // The tokens sit in two forms, as a JSON member and behind "Bearer" in free text, and the
  // missing `tombstones` makes the message quote the answer. The answer must be in place before
  // synchronisation is switched on, because that sets off the run that fetches it.
  cloud.http().script("/sync/pull", {fakes::FakeHttpStep::json(
                                        200, R"({"serverTime":"s","accessToken":"tok-SECRET-1","note":"Bearer tok-SECRET-2",)" +
                                                 arrays + R"(,"favorites":[]})")});
  machine.enable_sync();
  const core::Json event = machine.next_synced();
  EXPECT_EQ(event.at("ok"), false);
  EXPECT_EQ(event.at("pendingSync"), true);
  const std::string error = event.at("error").get<std::string>();
  EXPECT_TRUE(error.starts_with("Store error: cloud json: missing field `tombstones`; body=")) << error;
  // "tok-SECRET" is the common start of both tokens, so one search covers them. The event, the
  // vault and the log are filled separately and each could leak on its own.
  for (const std::string& text : {error, machine.entry("cloud-last-sync-error").value_or(""), machine.log()}) {
    EXPECT_EQ(text.find("tok-SECRET"), std::string::npos) << text;
  }
  // Shows that the failure did reach the log, so the search above did not pass merely because
  // nothing was written.
  EXPECT_NE(machine.log().find("[cloud auto-sync] Store error: cloud json: missing field `tombstones`"), std::string::npos);
  // The failed run keeps its pending mark, so the work is still known to be open, and the old time
  // stays as it was.
  EXPECT_EQ(machine.entry("cloud-pending-sync"), "1");
  EXPECT_EQ(machine.entry("cloud-last-sync-at"), synced_at);

  // The next good answer brings everything in step again.
  restarted.ok("cloud_sync_now");
  EXPECT_NE(machine.entry("cloud-last-sync-at"), synced_at);
  // The mark is removed altogether, not set to another value.
  EXPECT_EQ(machine.entry("cloud-pending-sync"), std::nullopt);
}

}  // namespace cloud_sync_integration_test
}  // namespace quorvel::sync
