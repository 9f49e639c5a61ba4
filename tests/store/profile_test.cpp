/*
 * Checks the single user profile row, the figures reported about the store file, and the test for
 * whether a guest store holds anything worth keeping. Each test starts from a freshly opened store
 * with its seeded rows and changes the file directly through SQLite helpers. It then calls the
 * store functions, so they meet contents they would not write themselves, such as broken settings
 * or missing tables.
 */
#include "store/profile.hpp"

#include <gtest/gtest.h>

#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::store {
namespace {

using testing::Row;
using testing::sqlite_exec;
using testing::sqlite_rows;

class UserProfileRow : public ::testing::Test {
 protected:
  // The text goes into the SQL unescaped, so it must not contain a single quote. The update has no
  // WHERE because the table holds one row.
  void set_settings_json(const std::string& text) {
    sqlite_exec(store->file(), "UPDATE user_profile SET settings_json = '" + text + "'");
  }

  // Declared before `store` so that it is destroyed after it: the database is released before its
  // folder goes.
  testing::TempDir temp;
  SharedStore store = open_store(temp.path());
};

TEST_F(UserProfileRow, UnreadableSettingsReadAsTheDefaultsWhole) {
  struct Case {
    std::string stored;
    std::string theme;
    std::uint32_t page_size;
  };
  // One bad value discards the whole record: with a page size of -1 even the valid "light" falls
  // back to "dark". Unknown keys and surrounding spaces do no harm, but text after the object
  // does.
  for (const Case& c : std::vector<Case>{{"", "dark", 100},
                                         {"null", "dark", 100},
                                         {R"({"theme":"light"} x)", "dark", 100},
                                         {"{}", "dark", 100},
                                         {R"({"theme":"light","unknown":1})", "light", 100},
                                         {R"({"theme":"light","defaultPageSize":-1})", "dark", 100},
                                         {R"( {"defaultPageSize":25} )", "dark", 25}}) {
    SCOPED_TRACE(c.stored);
    set_settings_json(c.stored);
    const UserProfile profile = store_get_user_profile(*store);
    EXPECT_EQ(profile.settings.theme, c.theme);
    EXPECT_EQ(profile.settings.default_page_size, c.page_size);
    // Reading must not repair the row; the unreadable text stays as it was stored.
    EXPECT_EQ(sqlite_rows(store->file(), "SELECT settings_json FROM user_profile"), (std::vector<Row>{{c.stored}}));
  }
}

TEST_F(UserProfileRow, UpdateTrimsReplacesSettingsWholeAndRewritesTheRow) {
  set_settings_json(R"({"theme":"light","defaultPageSize":25,"unknown":true})");
  const std::string before = store_get_user_profile(*store).updated_at;

  // No settings are given, so the stored theme "light" must survive. The name is trimmed of the
  // no-break space too.
  UserProfile saved = store_update_user_profile(*store, UserProfileInput{.display_name = " \u00a0Ana\t", .email = ""});
  EXPECT_EQ(saved.display_name, "Ana");
  EXPECT_EQ(saved.settings.theme, "light");
  // Compares the timestamps as text, so their format must sort in time order and be fine enough to
  // tell the two moments apart.
  EXPECT_GT(saved.updated_at, before);
  EXPECT_EQ(store_get_user_profile(*store), saved);
  // Settings are written back from the parsed record, so a key it does not know is lost even when
  // the caller gave no settings.
  EXPECT_EQ(sqlite_rows(store->file(), "SELECT settings_json LIKE '%unknown%' FROM user_profile"),
            (std::vector<Row>{{"0"}}));

  // A name of spaces falls back to "Usuario". Settings that are given replace the stored ones
  // whole, so the earlier theme and page size are gone.
  saved = store_update_user_profile(*store, UserProfileInput{.display_name = "   ", .settings = store::AppSettings{}});
  EXPECT_EQ(saved.display_name, "Usuario");
  EXPECT_EQ(saved.settings, store::AppSettings{});
}

TEST_F(UserProfileRow, AppDataInfoCountsTheSeededRows) {
  const AppDataInfo info = store_app_data_info(*store);
  EXPECT_EQ(info.db_path, store->file().string());
  EXPECT_GT(info.db_size_bytes, 0u);
  // Path and size vary between runs and are copied from the result; the counts not named here must
  // equal their defaults.
  EXPECT_EQ(info, (AppDataInfo{.db_path = info.db_path, .db_size_bytes = info.db_size_bytes, .workspace_count = 1,
                               .project_count = 1, .schema_version = 14}));
  sqlite_exec(store->file(), "DROP TABLE query_favorites");
  // A missing table is an error here, not a count of zero.
  EXPECT_THROW(store_app_data_info(*store), core::AppError);
}

// Writes not yet checkpointed sit in the "-wal" file; the size counts it
// and the "-shm" index beside the main file.
TEST_F(UserProfileRow, AppDataSizeCountsTheWriteAheadLogAndItsIndex) {
  store_update_user_profile(*store, UserProfileInput{.bio = std::string(20'000, 'x')});
  const std::string main_file = store->file().string();
  const auto wal = std::filesystem::file_size(main_file + "-wal");
  // Without a filled log, the sum below would pass even if the log were left out.
  ASSERT_GT(wal, 0u);
  EXPECT_EQ(store_app_data_info(*store).db_size_bytes,
            std::filesystem::file_size(main_file) + wal + std::filesystem::file_size(main_file + "-shm"));
}

TEST(GuestStoreHasData, OnlyTheUnpinnedDefaultsCountAsEmpty) {
  struct Case {
    std::string name;
    std::string change;
    bool has_data;
  };
  // The default names match regardless of case and outer spaces, and "MY WORKSPACE" counts as one
  // too. Pinning, renaming, or a second workspace with the default name all count as data. A
  // missing dashboards table counts as empty.
  for (const Case& c : std::vector<Case>{
           {"fresh store", "", false},
           {"default names in other case", "UPDATE workspaces SET name = '  MY WORKSPACE '; UPDATE projects SET name = 'general'", false},
           {"no dashboards table", "DROP TABLE dashboards", false},
           {"pinned default workspace", "UPDATE workspaces SET pinned = 1", true},
           {"renamed project", "UPDATE projects SET name = 'Api'", true},
           {"second workspace", "INSERT INTO workspaces (id, name) VALUES ('w2', 'Mi workspace')", true},
           {"one history row", "INSERT INTO query_history VALUES ('h', 'c', 's', 't', 1, 1, NULL)", true}}) {
    SCOPED_TRACE(c.name);
    // A new store per case, because each change stays in the file.
    testing::TempDir temp;
    const SharedStore store = open_store(temp.path());
    if (!c.change.empty()) sqlite_exec(store->file(), c.change);
    EXPECT_EQ(store->with_db([](Database& db) { return guest_store_has_data(db); }), c.has_data);
  }
  testing::TempDir temp;
  const SharedStore store = open_store(temp.path());
  // Unlike dashboards, the workspaces table is required: without it the check throws instead of
  // answering "no data".
  sqlite_exec(store->file(), "DROP TABLE workspaces");
  EXPECT_THROW(store->with_db([](Database& db) { return guest_store_has_data(db); }), core::AppError);
}

}  // namespace
}  // namespace quorvel::store
