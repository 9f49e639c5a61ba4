/*
 * Checks the MySQL catalog readers against a live MariaDB server. Each test builds its own small
 * database through fixture() and reads it back through the handle that fixture returns: table
 * structures one at a time and in batches, the lists of databases and objects, and the statements
 * that create them. The expected values follow directly from the CREATE statements in fixture(),
 * so a change there has to be carried into the tests. The databases are not dropped at the end;
 * the next run with the same name removes them first.
 */
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "db/mysql/my_catalog.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/sql/identifiers.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db::mysql {
namespace {

// A database of the test's own (tests run in parallel) with a composite
// key, a table with an auto-increment key, a unique email, a prefix index, a
// composite foreign key and a comment, a table named with a quote, a view
// and a procedure.
MyHandle fixture(const quorvel::testing::TestDbServer& server, const std::string& db) {
  // `db` must be different for each test, because the first statement drops that database. It is
  // joined into the SQL without quoting, so it has to be a plain name.
  const MyOpened opened = my_engine_connect(server.record, server.password);
  // The order matters: parents must exist before orders can refer to it, and orders before the
  // view that selects from it.
  const std::vector<std::string> statements = {
      "DROP DATABASE IF EXISTS " + db,
      "CREATE DATABASE " + db,
      "CREATE TABLE " + db + ".parents (k1 INT, k2 INT, PRIMARY KEY (k1, k2))",
      "CREATE TABLE " + db + ".orders (id INT AUTO_INCREMENT PRIMARY KEY, email VARCHAR(80) NOT NULL, "
      "p1 INT, p2 INT, note VARCHAR(200) DEFAULT 'none', UNIQUE KEY email_uq (email), KEY note_prefix (note(10)), "
      "CONSTRAINT orders_parent FOREIGN KEY (p1, p2) REFERENCES " + db + ".parents (k1, k2) ON DELETE CASCADE) "
      "COMMENT 'customer orders'",
      "CREATE TABLE " + db + ".`O'Hara` (id INT PRIMARY KEY, note TEXT)",
      "CREATE VIEW " + db + ".v_orders AS SELECT id, email FROM " + db + ".orders",
      "CREATE PROCEDURE " + db + ".refresh_totals() SELECT 1",
  };
  my_run_statements(opened.handle, statements, network::RunRequest{.timeout_secs = 30});
  // The new database is not selected on the connection, so callers name it in each call.
  return opened.handle;
}

TEST(MySqlCatalog, TableDetailsFollowTheServersCatalog) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyHandle handle = fixture(server, "mycat_details");
  const TableStructure orders = my_table_details(handle, "mycat_details", "orders");
  ASSERT_EQ(orders.columns.size(), 5u);
  // The fields not named here keep their defaults, so the comparison also checks that id has no
  // default value or comment. MariaDB reports INT with its display width, hence "int(11)".
  EXPECT_EQ(orders.columns[0], (ColumnInfo{.name = "id", .data_type = "int(11)", .is_primary_key = true,
                                           .is_auto_increment = true}));
  // MariaDB gives a text default as an SQL literal, so the quotes are part of the value.
  EXPECT_EQ(orders.columns[4].default_value, "'none'");
  EXPECT_TRUE(orders.columns[4].is_nullable);
  // Only the primary and unique keys count as keys. The plain index on note appears among the
  // indexes alone, while email_uq is listed in both places.
  EXPECT_EQ(orders.keys, (std::vector<KeyInfo>{{.name = "PRIMARY", .key_type = "PRIMARY KEY", .columns = {"id"}},
                                               {.name = "email_uq", .key_type = "UNIQUE", .columns = {"email"}}}));
  // Columns are paired by position: p1 refers to k1 and p2 to k2. The table definition sets no ON
  // UPDATE rule, and the server reports its default, RESTRICT.
  EXPECT_EQ(orders.foreign_keys,
            (std::vector<ForeignKeyInfo>{{.name = "orders_parent",
                                          .columns = {"p1", "p2"},
                                          .referenced_schema = "mycat_details",
                                          .referenced_table = "parents",
                                          .referenced_columns = {"k1", "k2"},
                                          .on_delete = "CASCADE",
                                          .on_update = "RESTRICT"}}));
  // PRIMARY and the foreign key's own index are left out.
  EXPECT_EQ(orders.indexes,
            (std::vector<IndexInfo>{
                {.name = "email_uq", .columns = {"email"}, .is_unique = true, .column_lengths = {std::nullopt}},
                {.name = "note_prefix", .columns = {"note"}, .column_lengths = {10u}}}));
  EXPECT_EQ(orders.comment, "customer orders");
  // An unknown table gives an empty structure and no exception, so callers cannot tell it from a
  // failure by catching one.
  EXPECT_EQ(my_table_details(handle, "mycat_details", "missing"), TableStructure{});
}

TEST(MySqlCatalog, BatchReaderGivesWhatTheSingleTableReaderGives) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyHandle handle = fixture(server, "mycat_batch");
  // Besides ordinary tables the list holds a name with a quote, a table that does not exist and a
  // name in different case.
  const std::vector<std::string> names{"orders", "O'Hara", "parents", "missing", "ORDERS"};
  const StructureMap batch = my_table_details_batch(handle, "mycat_batch", names);
  // Every requested name gets an entry, including those without a table, so at() below cannot
  // throw for them.
  ASSERT_EQ(batch.size(), 5u);
  for (const std::string name : {"orders", "O'Hara", "parents", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(batch.at(name), my_table_details(handle, "mycat_batch", name));
  }
  EXPECT_EQ(batch.at("ORDERS"), TableStructure{});
  // A long list with the only real table at position 101. If the reader splits its input, the last
  // part has to be read and merged as well.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back("t" + std::to_string(i));
  many.push_back("orders");
  EXPECT_EQ(my_table_details_batch(handle, "mycat_batch", many).at("orders"), batch.at("orders"));
  // No names give an empty map, not the structures of the whole database.
  EXPECT_TRUE(my_table_details_batch(handle, "mycat_batch", {}).empty());
}

// The test server compares table names exactly (lower_case_table_names 0),
// so "Orders" and "orders" are two tables and a batch keeps them apart.
// Disabled: the MySQL batch reader still files "Orders" under "orders"
// (the batch gives "Orders" no columns); the mend is not finished.
TEST(MySqlCatalog, BatchReaderKeepsTablesWhoseNamesDifferOnlyInCaseApart) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyHandle handle = fixture(server, "mycat_case");
  my_run_statements(handle, {"CREATE TABLE mycat_case.Orders (ref VARCHAR(20) PRIMARY KEY, placed DATE)"},
                    network::RunRequest{.timeout_secs = 30});
  const StructureMap batch = my_table_details_batch(handle, "mycat_case", {"Orders", "orders"});
  ASSERT_EQ(batch.size(), 2u);
  for (const std::string name : {"Orders", "orders"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(core::to_json_text(batch.at(name)), core::to_json_text(my_table_details(handle, "mycat_case", name)));
  }
  EXPECT_EQ(batch.at("Orders").columns.size(), 2u);
  EXPECT_EQ(batch.at("orders").columns.size(), 5u);
  EXPECT_EQ(batch.at("Orders").keys,
            (std::vector<KeyInfo>{{.name = "PRIMARY", .key_type = "PRIMARY KEY", .columns = {"ref"}}}));
  EXPECT_EQ(batch.at("orders").keys.front().columns, std::vector<std::string>{"id"});
}

TEST(MySqlCatalog, ListingsAndDefinitions) {
  QUORVEL_REQUIRE_MARIADB(server);
  const MyHandle handle = fixture(server, "mycat_list");
  // Creating the fixture's database has not changed the current one, which is still the database
  // the connection was opened with.
  EXPECT_EQ(my_current_database(handle), "quorvel_test");
  const std::vector<std::string> databases = my_list_databases(handle);
  EXPECT_NE(std::find(databases.begin(), databases.end(), "mysql"), databases.end());
  // The filter must take out the server's own schemas and nothing more, so the test checks both
  // that "mysql" is gone and that its own database is still there.
  const std::vector<std::string> user_databases = without_mysql_system_schemas(databases);
  EXPECT_EQ(std::find(user_databases.begin(), user_databases.end(), "mysql"), user_databases.end());
  EXPECT_NE(std::find(user_databases.begin(), user_databases.end(), "mycat_list"), user_databases.end());
  // Tables and views come first in name order and procedures follow: refresh_totals stands after
  // v_orders although its name sorts earlier.
  EXPECT_EQ(my_list_tables(handle, "mycat_list"),
            (std::vector<TableInfo>{{.name = "O'Hara", .schema = "mycat_list", .table_type = "BASE TABLE"},
                                    {.name = "orders", .schema = "mycat_list", .table_type = "BASE TABLE"},
                                    {.name = "parents", .schema = "mycat_list", .table_type = "BASE TABLE"},
                                    {.name = "v_orders", .schema = "mycat_list", .table_type = "VIEW"},
                                    {.name = "refresh_totals", .schema = "mycat_list", .table_type = "PROCEDURE"}}));
  // The server writes the table name without its database, and keeps the backquotes around O'Hara.
  EXPECT_TRUE(my_object_ddl(handle, "mycat_list", "O'Hara", "BASE TABLE").starts_with("CREATE TABLE `O'Hara`"));
  EXPECT_TRUE(my_object_ddl(handle, "mycat_list", "refresh_totals", "PROCEDURE").starts_with("CREATE DEFINER="));
  try {
    // The backquote in this name would end the identifier if it were not doubled. With quoting,
    // the whole text is one name that matches no routine. The type "ROUTINE" is read with SHOW
    // CREATE FUNCTION, as the expected message shows.
    my_object_ddl(handle, "mycat_list", "missing`; DROP DATABASE mycat_list; --", "ROUTINE");
    ADD_FAILURE() << "a missing routine was read";
  } catch (const core::AppError& error) {
    EXPECT_TRUE(error.display().starts_with("Query error: SHOW CREATE FUNCTION failed: ")) << error.display();
  }
  // All five objects are still listed, so the DROP DATABASE inside the name was not run as a
  // statement.
  EXPECT_EQ(my_list_tables(handle, "mycat_list").size(), 5u);
  EXPECT_EQ(quote_mysql_identifier("a`b"), "`a``b`");
}

}  // namespace
}  // namespace quorvel::db::mysql
