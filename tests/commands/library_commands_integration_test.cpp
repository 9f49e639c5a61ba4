// Favorites, folders, dashboards, business memory, profile, history, chat
// sessions and file commands over the real binary's stdio transport.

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
using testing::sqlite_rows;

// Each test runs the program in a fresh temporary home, sends it commands with JSON arguments and
// checks the answers. Where an answer cannot show the effect, the test reads the program's SQLite
// store directly, or edits it to set up a state that the commands would not produce. A failed ping
// in SetUp keeps the test body from running.
class LibraryCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(app.ok("ping"), "pong"); }
  fs::path store_file() const { return app.data_dir() / "guest" / "quorvel.sqlite"; }
  std::vector<Row> rows(std::string_view sql) const { return sqlite_rows(store_file(), sql); }

  // Declared before `app`, which is constructed from its path; destruction runs in reverse, so the
  // directory outlives the process object.
  testing::TempDir home;
  QuorvelProcess app{home.path()};
};

TEST_F(LibraryCommands, FoldersTakeTheNextSortOrderAndKeepTheirPlace) {
  const core::Json first = app.ok("save_query_folder", R"({"connectionId":"c1","name":"zeta"})");
  EXPECT_EQ(first.at("sortOrder"), 0);
  EXPECT_EQ(first.at("createdAt"), first.at("updatedAt"));
  // Moving the first folder from 0 to 5 tells "highest plus one" apart from a row count: the next
  // folder must get 6, where counting would give 1.
  testing::sqlite_exec(store_file(), "UPDATE query_folders SET sort_order = 5");
  const core::Json second = app.ok("save_query_folder", R"({"connectionId":"c1","name":"alpha"})");
  EXPECT_EQ(second.at("sortOrder"), 6);

  const std::string id = first.at("id").get<std::string>();
  const core::Json renamed = app.ok("save_query_folder", R"({"connectionId":"c1","name":"renamed","id":")" + id + R"("})");
  EXPECT_EQ(renamed.at("sortOrder"), 5);
  EXPECT_EQ(renamed.at("createdAt"), first.at("createdAt"));
  // The lookup for the kept values goes by id and connection together, so c2 gets sort order 0 as
  // for its first folder. The write still lands on the existing row, which takes the new name and
  // stays with c1.
  const core::Json other = app.ok("save_query_folder", R"({"connectionId":"c2","name":"moved?","id":")" + id + R"("})");
  EXPECT_EQ(other.at("sortOrder"), 0) << "a folder of another connection is not found";
  EXPECT_EQ(rows("SELECT connection_id, name FROM query_folders WHERE id = '" + id + "'"),
            (std::vector<Row>{{"c1", "moved?"}}));

  const std::string favorite =
      app.ok("save_query_favorite", R"({"connectionId":"c1","name":"q","sql":"select 1","folderId":")" + id + R"("})")
          .at("id")
          .get<std::string>();
  // Deleting the folder leaves its favorite in place and clears the favorite's folder, so the
  // folder alone is queued as a pending delete.
  EXPECT_TRUE(app.ok("delete_query_folder", R"({"id":")" + id + R"("})").is_null());
  const core::Json favorites = app.ok("list_query_favorites", R"({"connectionId":"c1"})");
  ASSERT_EQ(favorites.size(), 1u);
  EXPECT_EQ(favorites[0].at("id"), favorite);
  EXPECT_FALSE(favorites[0].contains("folderId"));
  EXPECT_EQ(rows("SELECT resource, id FROM sync_pending_deletes"), (std::vector<Row>{{"folder", id}}));
}

TEST_F(LibraryCommands, DashboardsAndBusinessMemoryKeepTheFrontEndsJson) {
  const core::Json saved =
      app.ok("save_dashboard", R"({"connectionId":"c1","name":"Sales","definition":{"z":1,"a":[true,null]}})");
  const std::string id = saved.at("id").get<std::string>();
  // Comparing dumps rather than values makes key order count: `z` must stay ahead of `a`.
  EXPECT_EQ(app.ok("get_dashboard", R"({"id":")" + id + R"("})").dump(), saved.dump());
  EXPECT_EQ(saved.at("definition").dump(), R"({"z":1,"a":[true,null]})");
  EXPECT_FALSE(saved.contains("description"));
  // Stored text that does not parse reads back as an empty object, so one damaged row does not
  // fail the whole list.
  testing::sqlite_exec(store_file(), "UPDATE dashboards SET definition_json = 'not json'");
  EXPECT_EQ(app.ok("list_dashboards", R"({"connectionId":"c1"})").at(0).at("definition").dump(), "{}");
  EXPECT_TRUE(app.ok("get_dashboard", R"({"id":"missing"})").is_null());

  EXPECT_EQ(app.ok("get_business_memory", R"({"connectionId":"c1"})").dump(),
            R"({"version":1,"connectionId":"c1","items":[]})");
  // The blanks around the id are trimmed for the storage key, so a lookup for "c1" finds the
  // entry, while the stored JSON comes back untouched, with no `version` added.
  EXPECT_TRUE(app.ok("save_business_memory", R"({"store":{"connectionId":" c1 ","items":[{"k":"v"}],"b":2}})").is_null());
  EXPECT_EQ(app.ok("get_business_memory", R"({"connectionId":"c1"})").dump(),
            R"({"connectionId":" c1 ","items":[{"k":"v"}],"b":2})");
  EXPECT_EQ(rows("SELECT resource, id FROM sync_dirty ORDER BY seq"),
            (std::vector<Row>{{"dashboard", id}, {"business_memory", "c1"}}));
}

TEST_F(LibraryCommands, ProfileSavesMarkProfileAndSettings) {
  // A blank name falls back to the default, the bio is trimmed, and the unknown `extra` does not
  // fail the save.
  const core::Json saved = app.ok("save_user_profile", R"({"input":{"displayName":"  ","bio":" hi ","extra":1}})");
  EXPECT_EQ(saved.at("displayName"), "Usuario");
  EXPECT_EQ(saved.at("bio"), "hi");
  EXPECT_EQ(app.ok("get_user_profile"), saved);
  EXPECT_EQ(rows("SELECT resource, id FROM sync_dirty ORDER BY seq"), (std::vector<Row>{{"profile", ""}, {"settings", ""}}));
  EXPECT_EQ(app.err("save_user_profile", R"({"input":{"displayName":5}})"),
            "invalid args `input` for command `save_user_profile`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(app.ok("get_app_data_info").at("schemaVersion"), 14);
}

TEST_F(LibraryCommands, HistoryAndChatSessionsStayLocal) {
  // The INSERT names no columns, so its values depend on the table's column order.
  testing::sqlite_exec(store_file(),
                       "INSERT INTO query_history VALUES ('1', 'a', 's1', '2026-01-01T00:00:01+00:00', 5, 2, NULL),"
                       "('2', 'a', 's2', '2026-01-01T00:00:02+00:00', 5, 0, 'boom'),"
                       "('3', 'b', 's3', '2026-01-01T00:00:03+00:00', 5, 1, NULL)");
  // Row 3 is newer but belongs to "b", so the limit of 1 yields row 2. Its error text makes
  // `success` false.
  const core::Json newest = app.ok("get_query_history", R"({"connectionId":"a","limit":1})");
  EXPECT_EQ(newest.dump(),
            R"([{"id":"2","connectionId":"a","sql":"s2","executedAt":"2026-01-01T00:00:02+00:00","durationMs":5,"success":false,"error":"boom"}])");
  EXPECT_EQ(app.ok("get_query_history").size(), 3u);
  EXPECT_EQ(app.ok("clear_query_history", R"({"connectionId":"a"})"), 2);
  EXPECT_EQ(app.ok("clear_query_history"), 1);

  EXPECT_TRUE(app.ok("load_ai_chat_sessions", R"({"connectionId":"a"})").is_null());
  app.ok("save_ai_chat_sessions", R"({"connectionId":"a","sessionsJson":"[1]"})");
  // The second save replaces the first, and the text returns with its blanks and newline intact
  // instead of being reparsed.
  app.ok("save_ai_chat_sessions", R"({"connectionId":"a","sessionsJson":" [ 2 ]\n"})");
  EXPECT_EQ(app.ok("load_ai_chat_sessions", R"({"connectionId":"a"})"), " [ 2 ]\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_dirty"), (std::vector<Row>{{"0"}}));
}

TEST_F(LibraryCommands, FileCommandsWriteAndReadUserChosenPaths) {
  // Neither `out` nor `deep` exists yet, so the write has to create the parent directories.
  const fs::path text = home.path() / "out" / "deep" / "note.txt";
  app.ok("write_text_file", core::Json{{"filePath", text.string()}, {"content", "héllo"}}.dump());
  EXPECT_EQ(app.ok("read_text_file", core::Json{{"filePath", text.string()}}.dump()), "héllo");

  const fs::path binary = home.path() / "bin" / "data.bin";
  // Whitespace around the base64 is dropped. The symbols AAH/ stand for 0, 0, 7 and 63, which pack
  // into the bytes 00 01 ff.
  app.ok("write_binary_file", core::Json{{"filePath", binary.string()}, {"contentBase64", "\n AAH/ \n"}}.dump());
  // The explicit length is needed because the first byte is zero and would end a C string.
  EXPECT_EQ(*core::read_file_if_exists(binary), std::string("\x00\x01\xff", 3));

  struct Case {
    std::string content;
    std::string message;
  };
  // Three symbols without padding are refused, and so is a newline inside the data: byte 10 at
  // offset 2.
  for (const Case& c : std::vector<Case>{{"AAH", "invalid base64: Invalid padding"},
                                         {"AA\nH/", "invalid base64: Invalid symbol 10, offset 2."}}) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(app.err("write_binary_file", core::Json{{"filePath", binary.string()}, {"contentBase64", c.content}}.dump()),
              c.message);
  }
  // In UTF-8 the byte e9 opens a three-byte sequence, and here the text ends right after it.
  core::write_file_atomically(text, "caf\xe9");
  EXPECT_EQ(app.err("read_text_file", core::Json{{"filePath", text.string()}}.dump()), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace quorvel
