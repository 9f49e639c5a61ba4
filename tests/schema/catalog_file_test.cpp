/*
 * Checks how a schema catalog is kept as one JSON file per connection below a base folder.
 * Catalogs go through the write and read functions, and the tests compare or plant the file text
 * directly to fix the format. Reading treats an absent or unusable file as no catalog, whereas an
 * unfit id or a blocked folder raises an AppError.
 */
#include "schema/catalog_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>

#include "core/app_error.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema {
namespace {

namespace fs = std::filesystem;

// The test framework builds a new fixture for each test, so every test starts with its own
// temporary folder.
class CatalogFile : public ::testing::Test {
 protected:
  // Repeats the expected layout by hand; if the stored location changes, this has to change with
  // it.
  fs::path file(std::string_view id) { return temp.path() / "schema-rag" / std::string(id) / "catalog.json"; }
  testing::TempDir temp;
};

TEST_F(CatalogFile, SavesCompactJsonAndLoadsTheSameRecord) {
  const PersistedSchemaCatalog catalog{
      .fingerprint = std::string("public\0t\0BASE TABLE", 19),
      .connection_id = "c1",
      .db_type = db::DbType::kMariadb,
      .database = "shop",
      .schemas = {"shop"},
      .tables = {{.schema = "shop", .name = "quote\" back\\ line\n ñ", .table_type = "BASE TABLE"}},
  };
  write_schema_catalog_file(temp.path(), catalog);
  EXPECT_EQ(testing::read_file_text(file("c1")),
            R"({"fingerprint":"public\u0000t\u0000BASE TABLE","connectionId":"c1","dbType":"mariadb","database":"shop",)"
            R"("schemas":["shop"],"tables":[{"schema":"shop","name":"quote\" back\\ line\n ñ","tableType":"BASE TABLE"}]})");
  EXPECT_EQ(read_schema_catalog_file(temp.path(), "c1"), catalog);

  // A shorter catalog replaces the whole file.
  write_schema_catalog_file(temp.path(), PersistedSchemaCatalog{.fingerprint = "", .connection_id = "c1"});
  EXPECT_EQ(read_schema_catalog_file(temp.path(), "c1")->tables.size(), 0U);
}

TEST_F(CatalogFile, AbsentFileOrFolderLoadsAsNone) {
  EXPECT_EQ(read_schema_catalog_file(temp.path(), "never"), std::nullopt);
}

// Unknown fields, a missing "schemas" list and blanks after the closing brace are all accepted.
TEST_F(CatalogFile, ReadsFilesLeniently) {
  testing::write_file_text(file("c"), R"({"extra":1,"fingerprint":"f","connectionId":"other","dbType":"sqlite","database":"",)"
                       R"("tables":[{"schema":"main","name":"t","tableType":"table","x":2}]} )"
                       "\n");
  const auto loaded = read_schema_catalog_file(temp.path(), "c");
  ASSERT_TRUE(loaded);
  // The id inside the file is returned as it stands, even though the catalog was asked for under
  // "c".
  EXPECT_EQ(loaded->connection_id, "other");
  EXPECT_TRUE(loaded->schemas.empty());
  EXPECT_EQ(loaded->tables.at(0).table_type, "table");
}

// Covers empty and blank text, an engine name in the wrong letter case, a second JSON value after
// the first, and bytes that are not UTF-8.
TEST_F(CatalogFile, UnreadableFileIsSetAsideAndCountsAsAbsent) {
  for (std::string_view content : std::initializer_list<std::string_view>{
           "", "   ", R"({"fingerprint":"f","connectionId":"c","dbType":"SQLite","database":"","tables":[]})",
           R"({"fingerprint":"f","connectionId":"c","dbType":"sqlite","database":"","tables":[]} {})", "\xff\xfe{}"}) {
    SCOPED_TRACE(std::string(content));
    testing::write_file_text(file("c"), content);
    EXPECT_EQ(read_schema_catalog_file(temp.path(), "c"), std::nullopt);
    EXPECT_FALSE(fs::exists(file("c")));
    // concat adds no separator, giving catalog.json.corrupt. The same id is used in every round,
    // so an earlier set-aside file must be replaced by the newer one.
    EXPECT_EQ(testing::read_file_text(fs::path(file("c")).concat(".corrupt")), content);
  }
}

TEST_F(CatalogFile, RefusesIdsThatAreNotOneFolderName) {
  for (std::string_view id : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
    SCOPED_TRACE(std::string(id));
    EXPECT_THROW(read_schema_catalog_file(temp.path(), id), core::AppError);
    EXPECT_THROW(write_schema_catalog_file(temp.path(), PersistedSchemaCatalog{.connection_id = std::string(id)}),
                 core::AppError);
  }
  // The refusal comes before anything is created, on writing as well as on reading.
  EXPECT_FALSE(fs::exists(temp.path() / "schema-rag"));
}

TEST_F(CatalogFile, FolderNameTakenByAFileFailsAndKeepsTheFile) {
  // Puts a plain file at the path that the connection's folder would need.
  testing::write_file_text(temp.path() / "schema-rag" / "c", "mine");
  try {
    write_schema_catalog_file(temp.path(), PersistedSchemaCatalog{.connection_id = "c"});
    // Reached only if the write succeeds. The try block is used in place of EXPECT_THROW because
    // the error's kind is checked too.
    ADD_FAILURE() << "saved";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kStore);
  }
  EXPECT_EQ(testing::read_file_text(temp.path() / "schema-rag" / "c"), "mine");
}

}  // namespace
}  // namespace quorvel::schema
