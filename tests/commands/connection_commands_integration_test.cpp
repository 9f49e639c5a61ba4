// Saved connections whose stored settings cannot be read, over the real
// binary's stdio transport: listed as usual, never opened.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/quorvel_process.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

using testing::Row;

TEST(UnreadableStoredSettings, ConnectionIsListedButRefusesToOpenAndStaysStoredAsItWas) {
  struct Case {
    std::string column;
    std::string text;
    std::string error;
    bool test_refused = false;  // a connection test reads only the stored tunnel
  };
  // The first text is JSON cut off after "port":, so it does not parse at all; the second parses,
  // but maskPii holds a string where the save below sends a boolean.
  for (const Case& c : std::initializer_list<Case>{
           {"ssh_config", R"({"host":"jump","port":)",
            "Store error: The saved SSH settings of this connection cannot be read; open the connection settings and "
            "save them again.",
            true},
           {"privacy_config", R"({"maskPii":"yes"})",
            "Store error: The saved privacy settings of this connection cannot be read; open the connection settings "
            "and save them again.",
            false}}) {
    SCOPED_TRACE(c.column);
    testing::TempDir home;
    const std::filesystem::path database = home.path() / "shop.db";
    // A real database with a table stands behind the connection, so a refusal to connect comes
    // from the stored settings and not from a missing file.
    testing::sqlite_exec(database, "CREATE TABLE items (id INTEGER PRIMARY KEY)");
    testing::QuorvelProcess app(home.path());
    // The fields carry no outer braces, so the save and the test can each append their own; dump()
    // quotes and escapes the path.
    const std::string settings =
        R"("projectId":"p","name":"shop","dbType":"sqlite","host":"","port":0,"username":"","database":)" +
        core::Json(database.string()).dump() + R"(,"sslMode":"disable","pinned":false,"timeoutSecs":10)";
    const std::string id = app.ok("save_connection", R"({"input":{)" + settings + R"(,"privacy":{"maskPii":true}}})")
                               .at("id")
                               .get<std::string>();
    const std::filesystem::path store = app.data_dir() / "guest" / "quorvel.sqlite";
    // The update needs no WHERE, as the fresh home holds just this one connection. The text goes
    // into a single-quoted SQL literal, so a case's text must not contain a single quote.
    testing::sqlite_exec(store, "UPDATE connections SET " + c.column + " = '" + c.text + "'");
    const std::vector<Row> stored = testing::sqlite_rows(store, "SELECT " + c.column + " FROM connections");
    ASSERT_EQ(stored, std::vector<Row>{{c.text}});

    EXPECT_EQ(app.err("connect", R"({"id":")" + id + R"("})"), c.error);
    // The refused connect must leave no session registered under the id.
    EXPECT_EQ(app.err("get_current_database", R"({"connectionId":")" + id + R"("})"), "Not connected");
    // The input names no SSH settings, only the id, so the refusal in the ssh_config case has to
    // come from the stored row.
    const std::string tested = R"({"input":{)" + settings + R"(,"id":")" + id + R"("}})";
    if (c.test_refused) {
      EXPECT_EQ(app.err("test_connection", tested), c.error);
    } else {
      EXPECT_TRUE(app.ok("test_connection", tested).is_null());
    }

    const core::Json listed = app.ok("list_connections");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id"), id);
    // Read last, so that a connect, test or listing that rewrote the damaged column, say with
    // defaults, would show here.
    EXPECT_EQ(testing::sqlite_rows(store, "SELECT " + c.column + " FROM connections"), stored);
  }
}

}  // namespace
}  // namespace quorvel
