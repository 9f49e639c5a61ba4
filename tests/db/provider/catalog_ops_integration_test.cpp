// The PostgreSQL table definition, proven by running it: the text read from
// one schema recreates the table in another with the same columns.

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/provider/live_connection.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
namespace {

void run(LiveConnection& connection, std::string_view sql) {
  execute_sql_in_session(connection, sql, SessionRunRequest{.timeout_secs = 20});
}

TEST(TableDefinitionPostgres, TextRecreatesTheTableInAnotherSchema) {
  QUORVEL_REQUIRE_POSTGRES(server);
  core::Runtime runtime;
  LiveConnection connection{.provider = engine_connect(server.record, server.password, runtime)};
  run(connection,
      "DROP SCHEMA IF EXISTS ddl_src CASCADE; DROP SCHEMA IF EXISTS ddl_copy CASCADE; "
      "CREATE SCHEMA ddl_src; CREATE SCHEMA ddl_copy; "
      "CREATE TABLE ddl_src.\"Orders\" (id integer GENERATED ALWAYS AS IDENTITY, line serial, "
      "note text DEFAULT 'it''s', created timestamptz NOT NULL DEFAULT now(), qty numeric(10,2) DEFAULT 42, "
      "code varchar(12) NOT NULL, PRIMARY KEY (id, line))");

  const std::string text = table_definition(connection.provider, "ddl_src", "Orders");
  const std::string head = "CREATE TABLE \"ddl_src\".\"Orders\" (\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  // The identity stays ALWAYS: the copy refuses explicit ids as the original does.
  EXPECT_NE(text.find("\n  \"id\" integer NOT NULL GENERATED ALWAYS AS IDENTITY,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"note\" text DEFAULT 'it''s'::text,\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(",\n  PRIMARY KEY (\"id\", \"line\")\n);")) << text;

  run(connection, "CREATE TABLE \"ddl_copy\".\"Orders\" (\n" + text.substr(head.size()));
  const std::vector<ColumnInfo> original = read_columns(connection.provider, "ddl_src", "Orders");
  ASSERT_EQ(original.size(), 6u);
  EXPECT_EQ(read_columns(connection.provider, "ddl_copy", "Orders"), original);

  // The defaults work in the copy: both key columns are numbered.
  run(connection, "INSERT INTO ddl_copy.\"Orders\" (code) VALUES ('a'), ('b')");
  const QueryResult rows = query_sql(connection, "SELECT id, line, note, qty FROM ddl_copy.\"Orders\" ORDER BY id", 10);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[1][0].text, "2");
  EXPECT_EQ(rows.rows[1][1].text, "2");
  EXPECT_EQ(rows.rows[1][2].text, "\"it's\"");
  run(connection, "DROP SCHEMA ddl_src CASCADE; DROP SCHEMA ddl_copy CASCADE");
}

}  // namespace
}  // namespace quorvel::db
