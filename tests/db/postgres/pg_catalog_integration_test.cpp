/*
 * Checks the PostgreSQL catalogue readers against a running server by creating known schemas and
 * comparing what is read back. A test calls the fixture with its own prefix and passes the
 * returned handle to the readers for table structures, listings and definitions. The single-table
 * reader serves as the yardstick for the batch reader, and failures are compared by their display
 * text. The last test also watches the pool's counts, to see how many connections the readers take
 * and whether they come back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/app_error.hpp"
#include "db/postgres/pg_catalog.hpp"
#include "db/pool/pool.hpp"
#include "db/postgres/pg_executor.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db::postgres {
namespace {

// Two schemas of the test's own (tests run in parallel): a composite key in
// `<p>_b`, and in `<p>_a` a table with an identity, a unique code, a
// composite foreign key into the other schema listed in another column
// order, an index and a comment; a table named with a quote, holding a
// NOT NULL domain and a generated column; a view; a function.
PgHandle fixture(const quorvel::testing::TestDbServer& server, const std::string& p) {
  // The prefix goes into the SQL unquoted, where PostgreSQL folds names to lower case, while the
  // readers are asked for the exact name. It must therefore be a plain lower-case identifier.
  const PgOpened opened = pg_engine_connect(server.record, server.password);
  // Order matters: the drops clear what an earlier run left, the parent table must exist before
  // the foreign key refers to it, and the domain before the table that uses it.
  const std::vector<std::string> statements = {
      "DROP SCHEMA IF EXISTS " + p + "_a CASCADE",
      "DROP SCHEMA IF EXISTS " + p + "_b CASCADE",
      "CREATE SCHEMA " + p + "_a",
      "CREATE SCHEMA " + p + "_b",
      "CREATE TABLE " + p + "_b.parents (k1 int, k2 int, PRIMARY KEY (k1, k2))",
      "CREATE TABLE " + p + "_a.orders (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, code text UNIQUE, "
      "p2 int NOT NULL, p1 int, total numeric(10,2) DEFAULT 0, "
      "CONSTRAINT orders_parent FOREIGN KEY (p2, p1) REFERENCES " + p + "_b.parents (k2, k1) ON DELETE CASCADE)",
      "CREATE INDEX orders_parent_idx ON " + p + "_a.orders (p1, p2)",
      "COMMENT ON TABLE " + p + "_a.orders IS 'customer orders'",
      "CREATE DOMAIN " + p + "_a.positive AS int NOT NULL CHECK (VALUE > 0)",
      "CREATE TABLE " + p + "_a.\"O'Hara\" (id serial PRIMARY KEY, note text, qty " + p +
          "_a.positive, doubled int GENERATED ALWAYS AS (id * 2) STORED)",
      "CREATE VIEW " + p + "_a.v_orders AS SELECT id, code FROM " + p + "_a.orders",
      "COMMENT ON VIEW " + p + "_a.v_orders IS 'a view'",
      "CREATE FUNCTION " + p + "_a.answer() RETURNS int LANGUAGE sql AS 'SELECT 42'",
  };
  pg_run_statements(opened.handle, statements, network::RunRequest{.timeout_secs = 30});
  return opened.handle;
}

TEST(PostgresCatalog, CompositeForeignKeyIntoAnotherSchemaComesBackWholeAndAligned) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgHandle handle = fixture(server, "pgfk");
  const TableStructure orders = pg_table_details(handle, "pgfk_a", "orders");
  ASSERT_EQ(orders.foreign_keys.size(), 1u);
  // Columns pair up by position, p2 with k2 and p1 with k1, in the order of the constraint and not
  // of the parent's key (k1, k2). Sorting either list on its own would break the pairs. With no ON
  // UPDATE clause, PostgreSQL applies NO ACTION.
  EXPECT_EQ(orders.foreign_keys[0], (ForeignKeyInfo{.name = "orders_parent",
                                                    .columns = {"p2", "p1"},
                                                    .referenced_schema = "pgfk_b",
                                                    .referenced_table = "parents",
                                                    .referenced_columns = {"k2", "k1"},
                                                    .on_delete = "CASCADE",
                                                    .on_update = "NO ACTION"}));
  ASSERT_EQ(orders.columns.size(), 5u);
  // An identity column has no default expression to go by, yet must count as auto-increment; its
  // NOT NULL follows from the primary key.
  EXPECT_EQ(orders.columns[0], (ColumnInfo{.name = "id", .data_type = "integer", .is_nullable = false,
                                           .is_primary_key = true, .is_auto_increment = true}));
  EXPECT_EQ(orders.columns[4].default_value, "0");
  // A plain default such as 0 must not be taken for a generated number.
  EXPECT_FALSE(orders.columns[4].is_auto_increment);
  // The names are the ones PostgreSQL gives to unnamed constraints. The foreign key is not
  // repeated here, as it has its own list.
  EXPECT_EQ(orders.keys, (std::vector<KeyInfo>{{.name = "orders_code_key", .key_type = "UNIQUE", .columns = {"code"}},
                                               {.name = "orders_pkey", .key_type = "PRIMARY KEY", .columns = {"id"}}}));
  // The table has three indexes on the server; the one behind the primary key is left out, which
  // leaves the unique one and the plain one.
  ASSERT_EQ(orders.indexes.size(), 2u);
  EXPECT_EQ(orders.indexes[0], (IndexInfo{.name = "orders_code_key", .columns = {"code"}, .is_unique = true,
                                          .is_constraint = true}));
  // Columns come in index order, p1 before p2, although the table declares p2 first.
  EXPECT_EQ(orders.indexes[1], (IndexInfo{.name = "orders_parent_idx", .columns = {"p1", "p2"}}));
  EXPECT_EQ(orders.comment, "customer orders");
  // The name is passed as it is, without SQL quoting, so the reader itself has to cope with the
  // quote in it.
  const std::vector<ColumnInfo> quoted = pg_list_columns(handle, "pgfk_a", "O'Hara");
  ASSERT_EQ(quoted.size(), 4u);
  EXPECT_TRUE(quoted[0].is_auto_increment);  // serial
  EXPECT_FALSE(quoted[2].is_nullable);       // through its domain
  // A generated column's expression is no default.
  EXPECT_EQ(quoted[3].default_value, std::nullopt);
  // An unknown table gives an empty list and not an error.
  EXPECT_TRUE(pg_list_columns(handle, "pgfk_a", "missing").empty());
}

TEST(PostgresCatalog, BatchReaderGivesWhatTheSingleTableReaderGives) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgHandle handle = fixture(server, "pgbatch");
  const std::vector<std::string> names{"orders", "O'Hara", "missing", "ORDERS", "v_orders"};
  const StructureMap batch = pg_table_details_batch(handle, "pgbatch_a", names);
  // Each requested name gets an entry, also one with no table behind it, so callers can look up
  // any name they asked for.
  ASSERT_EQ(batch.size(), 5u);
  for (const std::string name : {"orders", "O'Hara", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(batch.at(name), pg_table_details(handle, "pgbatch_a", name));
  }
  // Names are case-sensitive: no table is named "ORDERS".
  EXPECT_EQ(batch.at("ORDERS"), TableStructure{});
  // Unlike the single-table reader, the batch reads a view's comment.
  EXPECT_EQ(batch.at("v_orders").comment, "a view");
  EXPECT_EQ(pg_table_details(handle, "pgbatch_a", "v_orders").comment, std::nullopt);
  // A hundred names without a table, t0 to t99, and the real one last: a long list must still give
  // 101 entries and find the table at its end.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back("t" + std::to_string(i));
  many.push_back("orders");
  const StructureMap chunks = pg_table_details_batch(handle, "pgbatch_a", many);
  EXPECT_EQ(chunks.size(), 101u);
  EXPECT_EQ(chunks.at("orders"), batch.at("orders"));
  // Asking for no names gives an empty map, not every table of the schema.
  EXPECT_TRUE(pg_table_details_batch(handle, "pgbatch_a", {}).empty());
}

TEST(PostgresCatalog, BatchReaderKeepsTablesWhoseNamesDifferOnlyInCaseApart) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgHandle handle = fixture(server, "pgcase");
  // The quotes keep the capital letter. Without them the name would fold to `orders`, which the
  // fixture has already created.
  pg_run_statements(handle, {"CREATE TABLE pgcase_a.\"Orders\" (ref text PRIMARY KEY, placed date)"},
                    network::RunRequest{.timeout_secs = 30});
  const StructureMap batch = pg_table_details_batch(handle, "pgcase_a", {"Orders", "orders"});
  ASSERT_EQ(batch.size(), 2u);
  for (const std::string name : {"Orders", "orders"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(batch.at(name), pg_table_details(handle, "pgcase_a", name));
  }
  // The two tables differ in their column counts, 2 against 5, so a mix-up or merge of their rows
  // would show.
  ASSERT_EQ(batch.at("Orders").columns.size(), 2u);
  EXPECT_EQ(batch.at("Orders").columns[0].name, "ref");
  EXPECT_EQ(batch.at("orders").columns.size(), 5u);
}

TEST(PostgresCatalog, CancelledTokenStopsTheReaders) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgHandle handle = fixture(server, "pgcancel");
  core::CancelToken cancel;
  // Cancelled before any reader starts, so each must notice a token that is already set.
  cancel.cancel();
  const std::vector<std::function<void()>> reads = {
      [&] { pg_table_details_batch(handle, "pgcancel_a", {"orders", "O'Hara"}, cancel); },
      [&] { pg_table_details(handle, "pgcancel_a", "orders", cancel); },
      [&] { pg_list_tables(handle, "pgcancel_a", cancel); },
      [&] { pg_object_ddl(handle, "pgcancel_a", "v_orders", "VIEW", cancel); },
  };
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      reads[i]();
      // Records the failure without ending the test, so the remaining readers are still tried; the
      // trace gives the index of the one at fault.
      ADD_FAILURE() << "read despite the cancel";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), "Query error: Query cancelled");
    }
  }
}

TEST(PostgresCatalog, ListingsAndDefinitions) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgHandle handle = fixture(server, "pglist");
  EXPECT_EQ(pg_current_database(handle), "quorvel_test");
  const std::vector<std::string> schemas = pg_list_schemas(handle);
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), "pglist_a"), schemas.end());
  // PostgreSQL's own schemas are left out of the list.
  EXPECT_EQ(std::find(schemas.begin(), schemas.end(), "pg_catalog"), schemas.end());
  // Tables and views come first by name, then the routines, which is why `answer` is last. The
  // sequences behind the identity and serial columns are not listed.
  EXPECT_EQ(pg_list_tables(handle, "pglist_a"),
            (std::vector<TableInfo>{{.name = "O'Hara", .schema = "pglist_a", .table_type = "BASE TABLE"},
                                    {.name = "orders", .schema = "pglist_a", .table_type = "BASE TABLE"},
                                    {.name = "v_orders", .schema = "pglist_a", .table_type = "VIEW"},
                                    {.name = "answer", .schema = "pglist_a", .table_type = "FUNCTION"}}));
  EXPECT_TRUE(pg_object_ddl(handle, "pglist_a", "v_orders", "VIEW")
                  .starts_with("CREATE OR REPLACE VIEW \"pglist_a\".\"v_orders\" AS\n SELECT"));
  // The type is given in lower case here and in upper case above; both must be accepted.
  EXPECT_NE(pg_object_ddl(handle, "pglist_a", "answer", "function").find("SELECT 42"), std::string::npos);
  const auto error_of = [&](const std::string& name, const std::string& type) {
    try {
      pg_object_ddl(handle, "pglist_a", name, type);
    } catch (const core::AppError& error) {
      return error.display();
    }
    return std::string("no error");
  };
  EXPECT_EQ(error_of("orders", "BASE TABLE"), "Query error: get_object_ddl for base tables should use get_table_ddl");
  // Only the start is compared, as the text after it can vary.
  EXPECT_TRUE(error_of("missing", "VIEW").starts_with("Query error: pg_get_viewdef failed: "));
}

// The readers of one call share one hand-out (and its checks), and the
// connection goes back to the pool afterwards, also after a failed read.
TEST(PostgresCatalog, ReadsUnderOneConnectionTakeOneHandOutAndGiveItBack) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const PgHandle handle = fixture(server, "pgone");
  // The fixture has already used the pool, so the test counts from here and not from zero.
  const std::uint64_t before = handle.pool->hand_out_count();
  std::vector<TableInfo> tables;
  std::string failure;
  // The readers inside must use `held`; calling them with `handle` would take further connections
  // from the pool.
  pg_with_one_connection(handle, [&](const PgHandle& held) {
    tables = pg_list_tables(held, "pgone_a");
    pg_table_details(held, "pgone_a", "orders");
    // Caught inside the callback so that the schema listing after it also shows the held
    // connection still works after a failed read.
    try {
      pg_object_ddl(held, "pgone_a", "missing", "VIEW");
    } catch (const core::AppError& error) {
      failure = error.display();
    }
    pg_list_schemas(held);
  });
  EXPECT_EQ(handle.pool->hand_out_count() - before, 1u);
  EXPECT_EQ(tables.size(), 4u);
  EXPECT_TRUE(failure.starts_with("Query error: ")) << failure;
  // Equal counts mean that no open connection is still lent out.
  EXPECT_EQ(handle.pool->idle_count(), handle.pool->open_count());
  // A plain reader still takes its own connections: the tables, then the routines.
  pg_list_tables(handle, "pgone_a");
  // One hand-out for the shared block and two for this listing make three.
  EXPECT_EQ(handle.pool->hand_out_count() - before, 3u);
}

}  // namespace
}  // namespace quorvel::db::postgres
