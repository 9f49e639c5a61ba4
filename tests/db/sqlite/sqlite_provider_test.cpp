// The SQLite engine on real database files made by each test.

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/sqlite/sqlite_catalog.hpp"
#include "db/sqlite/sqlite_connection.hpp"
#include "db/sqlite/sqlite_statements.hpp"
#include "db/connection/connection_target.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::db {
namespace {

namespace fs = std::filesystem;
using testing::sqlite_exec;
using testing::sqlite_rows;

// A query that runs until it is stopped.
constexpr std::string_view kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// Gives each test its own temp directory, a database file holding the empty table `t`, and a
// runtime. Tests change the file through `sqlite_exec` or a provider and usually check it with
// `sqlite_rows`, which works from the path, so a result is seen in the file and not just in the
// provider's answer.
class SqliteEngine : public ::testing::Test {
 protected:
  // The table has to exist before `open()`, since opening refuses a path with no file.
  void SetUp() override { sqlite_exec(file, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)"); }

  // An empty `path` stands for the fixture's own file. A path of blanks is not empty, so it
  // reaches `open_sqlite` unchanged.
  SqliteProvider open(bool read_only = false, std::string path = {}) {
    return open_sqlite(db::ConnectionTarget{.db_type = DbType::kSqlite,
                                               .database = path.empty() ? file.string() : path,
                                               .timeout_secs = 30,
                                               .read_only = read_only},
                       "", runtime);
  }

  QueryResult run(SqliteProvider& provider, std::string_view sql, std::uint32_t timeout = 30) {
    return execute_script(provider, sql, timeout, {});
  }

  // Turns the outcome into text so that a test can compare it in one line. Only `AppError` is
  // caught; another exception leaves the helper and fails the test. A run that throws nothing
  // gives "succeeded", which matches no expected error.
  std::string failure(SqliteProvider& provider, std::string_view sql, std::uint32_t timeout = 30) {
    try {
      run(provider, sql, timeout);
    } catch (const core::AppError& error) {
      return error.display();
    }
    return "succeeded";
  }

  // Joins the JSON text of a row's cells with commas, one string per row. Strings keep their JSON
  // quotes, so the cells 1.5, null and 'a' become `1.5,null,"a"`.
  std::vector<std::string> row_texts(const QueryResult& result) {
    std::vector<std::string> texts;
    for (const auto& row : result.rows) {
      std::string text;
      for (const core::RawJson& cell : row) text += (text.empty() ? "" : ",") + cell.text;
      texts.push_back(text);
    }
    return texts;
  }

  // Must stay above `file`, whose initializer calls `temp.path()`; members are initialized in the
  // order they are declared.
  testing::TempDir temp;
  fs::path file = temp.path() / "data.sqlite";
  core::Runtime runtime;
};

// Allocation statistics take a process-wide mutex on every allocation; the
// first open turns them off, so an open handle shows no memory in use. Not
// a fixture test: its set-up would use the library first.
TEST(SqliteLibrary, TheFirstOpenTurnsOffAllocationStatistics) {
  testing::TempDir temp;
  const fs::path file = temp.path() / "empty.sqlite";
  // A file of zero bytes is a valid empty database to SQLite. Making it with a plain stream keeps
  // the library unused until `open_sqlite` runs, because SQLite accepts this setting only before
  // it is initialized.
  std::ofstream(file).close();
  core::Runtime runtime;
  SqliteProvider provider = open_sqlite(
      db::ConnectionTarget{.db_type = DbType::kSqlite, .database = file.string(), .timeout_secs = 30}, "", runtime);
  // Running a query proves that the handle works and has memory allocated, so the zero below means
  // uncounted memory, not an idle library.
  EXPECT_EQ(execute_script(provider, "SELECT 1", 30, {}).rows.size(), 1U);
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST_F(SqliteEngine, OpensFilesAndReportsTheVersion) {
  SqliteProvider provider = open();
  EXPECT_EQ(provider.info.engine_label, "SQLite");
  EXPECT_GT(provider.info.major_version, 0u);
  // The dot belongs to the check: with major version 3 the text must begin with "3.", so "35.1"
  // would not pass.
  EXPECT_TRUE(provider.info.version.starts_with(std::to_string(provider.info.major_version) + "."))
      << provider.info.version;
  check_alive(provider);

  // Returns the error text of an open, or "opened". The provider made by a successful open is
  // dropped at once.
  const auto open_error = [&](const std::string& path) {
    try {
      open(false, path);
    } catch (const core::AppError& error) {
      return error.display();
    }
    return std::string("opened");
  };
  // Blanks count as no choice of file, which gives a different message from a path that leads
  // nowhere.
  EXPECT_EQ(open_error("  \t"), "Connection error: Choose a SQLite file");
  // A directory is no database file either and gets the same message as a missing path.
  EXPECT_EQ(open_error(temp.path().string()), "Connection error: The file " + temp.path().string() + " does not exist");
  const fs::path text = temp.path() / "notes.txt";
  // The file needs some content, as an empty one would open as an empty database. The unnamed
  // stream closes at the end of this statement, so the text is written before the open.
  std::ofstream(text) << "this is not a database, just some text that is long enough to fill a header page";
  // Only the start is compared; what follows the colon is left open.
  EXPECT_TRUE(open_error(text.string()).starts_with("Connection error: " + text.string() + " is not a SQLite database: "));
  EXPECT_FALSE(fs::exists(temp.path() / "missing.sqlite") || open_error((temp.path() / "missing.sqlite").string()) == "opened");
  // Checked again after the attempt: SQLite by default creates a missing file on opening, and a
  // refused open must leave none behind.
  EXPECT_FALSE(fs::exists(temp.path() / "missing.sqlite"));
}

TEST_F(SqliteEngine, RunsStatementListsAsTheFrameSays) {
  SqliteProvider provider = open();
  // Only the result of the last statement comes back. A column without an alias is named after its
  // expression, here `'a'` with its quotes.
  QueryResult last = run(provider, "SELECT 1; SELECT 'a'");
  EXPECT_EQ(last.columns, std::vector<std::string>{"'a'"});
  EXPECT_EQ(row_texts(last), std::vector<std::string>{R"("a")"});

  // Affected rows add up over the list: 2 from the first insert and 3 from the second give 5.
  QueryResult inserted = run(provider, "INSERT INTO t (name) VALUES ('x'), ('y'); INSERT INTO t (name) VALUES ('p'), ('q'), ('r')");
  EXPECT_FALSE(inserted.is_select);
  EXPECT_EQ(inserted.rows_affected, 5u);

  // With RETURNING an insert counts as a select, so it has no affected-row count at all, which is
  // not the same as zero. The row is still stored, bringing the table to 6.
  QueryResult returning = run(provider, "INSERT INTO t (name) VALUES ('z') RETURNING id");
  EXPECT_TRUE(returning.is_select);
  EXPECT_FALSE(returning.rows_affected);

  // Covers values that JSON can't hold directly. Blobs become hex text after `0x`, 1e999 overflows
  // a double and becomes the string "Inf", and 2.0 keeps its fraction so that it still reads as a
  // real number.
  QueryResult cells = run(provider, "SELECT x'00ff', x'', 1e999, -1e999, 1.5, 2.0, NULL, 'é'");
  EXPECT_EQ(row_texts(cells), std::vector<std::string>{R"("0x00ff","0x","Inf","-Inf",1.5,2.0,null,"é")"});

  // A text with nothing but a comment holds no statement; it succeeds with a count of zero instead
  // of failing.
  QueryResult empty = run(provider, " -- nothing\n");
  EXPECT_EQ(empty.rows_affected, 0u);
  EXPECT_FALSE(empty.is_select);

  EXPECT_EQ(failure(provider, "SELECT ?"), "Query error: Wrong number of parameters passed to query. Got 0, needed 1");
  // The list stops at the first error and keeps what ran before it. Of 6 rows the first DELETE
  // removes 'x', and the last DELETE never runs, so 5 remain; a rollback would have left 6.
  EXPECT_EQ(failure(provider, "DELETE FROM t WHERE name = 'x'; SELECT * FROM nowhere; DELETE FROM t"),
            "Query error: no such table: nowhere");
  EXPECT_EQ(sqlite_rows(file, "SELECT count(*) FROM t"), std::vector<testing::Row>{{"5"}});

  // The pair of queries pins the limit from both sides: 10001 rows are cut and marked as
  // truncated, while exactly 10000 are not.
  QueryResult capped = run(provider, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 10001) SELECT x FROM c");
  EXPECT_EQ(capped.rows.size(), kMaxResultRows);
  EXPECT_TRUE(capped.truncated);
  EXPECT_FALSE(run(provider, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 10000) SELECT x FROM c").truncated);
}

TEST_F(SqliteEngine, RefusesTextAfterAStatementInsteadOfDroppingIt) {
  SqliteProvider provider = open();
  // This row is the witness: had the DELETE in the refused text run, the final check would find
  // the table empty.
  sqlite_exec(file, "INSERT INTO t (name) VALUES ('kept')");
  // SQLite compiles only the first statement of a text and would skip the
  // rest without a word; the run refuses it instead, running nothing.
  const std::shared_ptr<SqliteRunStop> stop = std::make_shared<SqliteRunStop>();
  // The same stop object goes to the lock and to the statement run inside it.
  provider.connection->with_lock(stop, [&](sqlite3* db) {
    try {
      sqlite_run_statement(db, "SELECT 1; DELETE FROM t", *stop);
      ADD_FAILURE() << "the tail was dropped";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(),
                "Query error: Only one statement can run here, but text follows its end and would not run: DELETE "
                "FROM t. Separate statements with \";\"");
    }
    // A comment after the semicolon is no lost statement, so this text is accepted and gives its
    // one row.
    EXPECT_EQ(sqlite_run_statement(db, "SELECT 1; -- only a comment", *stop).rows.size(), 1u);
  });
  EXPECT_EQ(sqlite_rows(file, "SELECT name FROM t"), std::vector<testing::Row>{{"kept"}});
}

TEST_F(SqliteEngine, ReadOnlyFilesRefuseWritesAtTheEngine) {
  SqliteProvider provider = open(true);
  // The read-only connection's authorizer refuses the write while it is
  // prepared, before the read-only file would.
  EXPECT_TRUE(failure(provider, "INSERT INTO t (name) VALUES ('x')").starts_with("Query error: not authorized"));
  EXPECT_TRUE(sqlite_rows(file, "SELECT * FROM t").empty());
}

TEST_F(SqliteEngine, DeadlineInterruptsTheRunningStatement) {
  SqliteProvider provider = open();
  // The query has no end of its own, so the one-second limit is the only thing that can finish it.
  EXPECT_EQ(failure(provider, kEndless, 1), "Query error: Query timeout");
  // The connection is free again at once: the statement stopped.
  EXPECT_EQ(row_texts(run(provider, "SELECT 7")), std::vector<std::string>{"7"});
}

TEST_F(SqliteEngine, CancelStopsTheRunAndReportsIt) {
  SqliteProvider provider = open();
  // The limit is far longer than the test should take, so that the cancel ends the run and not the
  // deadline, which has a different message.
  SessionRunRequest request{.timeout_secs = 60};
  // Atomic because the progress callback writes it while the canceller thread reads it.
  std::atomic<bool> progressed{false};
  request.progress = [&](std::uint32_t, std::uint32_t, std::string_view) { progressed = true; };
  // Waits for the first progress report, so the cancel arrives once the run is under way and not
  // before it. The run must report progress at least once, or this loop and the join below never
  // end.
  std::thread canceller([&] {
    while (!progressed) std::this_thread::yield();
    request.cancel.cancel();
  });
  std::string outcome = "succeeded";
  // Catching here also protects the thread: an exception that left the test before `join` would
  // destroy a joinable `std::thread`, which terminates the process.
  try {
    execute_in_session(provider, std::string(kEndless), request);
  } catch (const core::AppError& error) {
    outcome = error.display();
  }
  canceller.join();
  EXPECT_EQ(outcome, "Query error: Query cancelled");
  // The cancel belongs to that one request; the connection takes the next query as usual.
  EXPECT_EQ(row_texts(run(provider, "SELECT 8")), std::vector<std::string>{"8"});
}

TEST_F(SqliteEngine, ReadsTheCatalog) {
  // Each object brings a special case: a foreign key without a target column, a column without a
  // type, an index on an expression, and a composite key in an order other than that of its
  // columns. AUTOINCREMENT and ANALYZE make SQLite add internal tables of its own.
  sqlite_exec(file,
              "CREATE TABLE parent (id INTEGER PRIMARY KEY, code int);"
              "CREATE TABLE child (cid integer primary key, pid INT NOT NULL, a, b TEXT DEFAULT 'x', "
              "  FOREIGN KEY (pid) REFERENCES parent ON DELETE cascade ON UPDATE NO ACTION, UNIQUE (a, b));"
              "CREATE INDEX child_expr ON child (lower(b), a);"
              "CREATE TABLE pair (k1 INTEGER, k2 TEXT, PRIMARY KEY (k2, k1));"
              "CREATE VIEW v AS SELECT 1;"
              "CREATE TABLE auto (id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO auto DEFAULT VALUES; ANALYZE;");
  SqliteProvider provider = open();

  std::vector<std::string> listed;
  for (const TableInfo& table : sqlite_list_tables(provider, "main")) {
    listed.push_back(table.name + ":" + table.table_type + ":" + table.schema);
  }
  // The names come sorted, tables and views together, and SQLite's internal tables are left out.
  EXPECT_EQ(listed, (std::vector<std::string>{"auto:BASE TABLE:main", "child:BASE TABLE:main", "pair:BASE TABLE:main",
                                              "parent:BASE TABLE:main", "t:BASE TABLE:main", "v:VIEW:main"}));

  const TableStructure child = sqlite_table_structure(provider, "child");
  ASSERT_EQ(child.columns.size(), 4u);
  // A single INTEGER PRIMARY KEY is an alias of the rowid, which SQLite fills in by itself, so it
  // counts as auto-increment without the keyword. The type written as `integer` is reported in
  // upper case.
  EXPECT_EQ(child.columns[0], (ColumnInfo{.name = "cid", .data_type = "INTEGER", .is_primary_key = true, .is_auto_increment = true}));
  EXPECT_EQ(child.columns[1], (ColumnInfo{.name = "pid", .data_type = "INT"}));
  // A column declared without a type is reported as ANY.
  EXPECT_EQ(child.columns[2], (ColumnInfo{.name = "a", .data_type = "ANY", .is_nullable = true}));
  // The default stays SQL text, quotes included.
  EXPECT_EQ(child.columns[3].default_value, "'x'");
  ASSERT_EQ(child.keys.size(), 2u);
  EXPECT_EQ(child.keys[0], (KeyInfo{.name = "PRIMARY", .key_type = "PRIMARY KEY", .columns = {"cid"}}));
  EXPECT_EQ(child.keys[1], (KeyInfo{.name = "sqlite_autoindex_child_1", .key_type = "UNIQUE", .columns = {"a", "b"}}));
  // Just two, because a rowid primary key such as `cid` has no index of its own in SQLite.
  ASSERT_EQ(child.indexes.size(), 2u);
  // The UNIQUE constraint shows up twice, as a key above and as an index here, under the name
  // SQLite gave its automatic index. `column_lengths` has one entry per listed column.
  const IndexInfo unique{.name = "sqlite_autoindex_child_1", .columns = {"a", "b"}, .is_unique = true,
                         .is_constraint = true, .column_lengths = {std::nullopt, std::nullopt}};
  // The expression `lower(b)` is no column and is left out, so only `a` remains of the two index
  // terms.
  const IndexInfo expression{.name = "child_expr", .columns = {"a"}, .column_lengths = {std::nullopt}};
  // Either order of the two indexes is accepted.
  EXPECT_TRUE((child.indexes[0] == unique && child.indexes[1] == expression) ||
              (child.indexes[0] == expression && child.indexes[1] == unique));
  ASSERT_EQ(child.foreign_keys.size(), 1u);
  // The reference names no column, so it resolves to the parent's primary key, `id`. The unnamed
  // constraint gets a name built from table, column and target. The action is in upper case, and
  // NO ACTION is left at the field's default.
  EXPECT_EQ(child.foreign_keys[0], (ForeignKeyInfo{.name = "fk_child_pid_parent", .columns = {"pid"}, .referenced_schema = "main",
                                                   .referenced_table = "parent", .referenced_columns = {"id"},
                                                   .on_delete = "CASCADE"}));

  const std::vector<ColumnInfo> pair = sqlite_list_columns(provider, "pair");
  // `k1` is an INTEGER but only part of a composite key, so it is no rowid alias.
  EXPECT_FALSE(pair[0].is_auto_increment);
  EXPECT_FALSE(pair[1].is_nullable);
  // Key columns follow the PRIMARY KEY clause, `k2` then `k1`, not the order of declaration.
  EXPECT_EQ(sqlite_table_structure(provider, "pair").keys[0].columns, (std::vector<std::string>{"k2", "k1"}));
  // An unknown table gives an empty list here, whereas asking for a definition below throws.
  EXPECT_TRUE(sqlite_list_columns(provider, "nowhere").empty());

  // The definition comes back with a closing semicolon that the statement given to SQLite did not
  // include.
  EXPECT_EQ(sqlite_object_ddl(provider, "v"), "CREATE VIEW v AS SELECT 1;");
  try {
    sqlite_object_ddl(provider, "child_expr");
    ADD_FAILURE() << "an index has no table definition";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Query error: Table child_expr not found");
  }
}

// Cancels `cancel` as the column read of table `stop_at` starts, and keeps
// the names of the tables whose columns were read.
struct CancelAtTable {
  std::string stop_at{};
  core::CancelToken cancel{};
  std::set<std::string> read{};

  // Static because SQLite takes a plain function pointer; the object comes back through `context`.
  // For a statement event the third argument is the prepared statement.
  static int on_statement(unsigned, void* context, void* statement, void*) {
    auto& self = *static_cast<CancelAtTable*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    // Matches the text with its placeholders, so only the column read counts and other statements
    // pass by.
    if (std::string_view(sqlite3_sql(stmt)).find("pragma_table_info(?1, ?2)") == std::string_view::npos) return 0;
    // The table name is a bound value, so it appears only in the expanded text. SQLite returns
    // null when it runs out of memory, and the caller has to release the string with
    // `sqlite3_free`.
    char* expanded = sqlite3_expanded_sql(stmt);
    const std::string text = expanded == nullptr ? "" : expanded;
    sqlite3_free(expanded);
    const auto open = text.find("pragma_table_info('");
    if (open == std::string::npos) return 0;
    const auto start = open + std::string_view("pragma_table_info('").size();
    const std::string table = text.substr(start, text.find('\'', start) - start);
    // Recorded before the cancel, so the table that triggers it is part of the set.
    self.read.insert(table);
    if (table == self.stop_at) self.cancel.cancel();
    return 0;
  }
};

TEST_F(SqliteEngine, CancelStopsABatchStructureReadBetweenTables) {
  std::vector<std::string> names;
  std::string create;
  for (int i = 1; i <= 12; ++i) {
    // Padding to two digits makes b01 to b12 sort as they count.
    names.push_back(fmt::format("b{:02}", i));
    create += fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, v TEXT UNIQUE);", names.back());
  }
  sqlite_exec(file, create);
  DbProvider provider = open();
  CancelAtTable watch{.stop_at = "b03"};
  // The trace is set on the connection itself, under its lock. SQLite keeps the pointer to
  // `watch`, so `watch` has to live until the trace is removed.
  std::get<SqliteProvider>(provider).connection->with_lock(std::make_shared<SqliteRunStop>(), [&](sqlite3* db) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &CancelAtTable::on_statement, &watch);
  });
  std::string outcome = "succeeded";
  try {
    read_table_structures(provider, "main", names, watch.cancel);
  } catch (const core::AppError& error) {
    outcome = error.display();
  }
  EXPECT_EQ(outcome, "Query error: Query cancelled");
  // The cancel fires as b03's columns are read, so b03 is in the set and b04 is never begun.
  EXPECT_EQ(watch.read, (std::set<std::string>{"b01", "b02", "b03"}));
  // The connection is free again and reads the whole list without a cancel.
  std::get<SqliteProvider>(provider).connection->with_lock(std::make_shared<SqliteRunStop>(), [&](sqlite3* db) {
    // An empty mask with no callback removes the trace, so the full read below no longer reaches
    // `watch`.
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
  });
  EXPECT_EQ(read_table_structures(provider, "main", names).size(), names.size());
}

TEST_F(SqliteEngine, ReadOnlyConnectionsPassTheGuardFirst) {
  // Read-only is set twice: on the provider, for the engine, and on the live connection, for the
  // guard.
  LiveConnection connection{.provider = open(true), .read_only = true};
  try {
    execute_sql_in_session(connection, "SELECT 1; UPDATE t SET name = 'x'", SessionRunRequest{});
    ADD_FAILURE() << "refused expected";
  } catch (const core::AppError& error) {
    // The kind tells who refused: the guard reports `kReadOnly`, while the engine would give a
    // query error. One write in the list is enough to refuse it.
    EXPECT_EQ(error.kind(), core::AppErrorKind::kReadOnly);
  }
  EXPECT_EQ(query_sql(connection, "SELECT 3", 5).rows.size(), 1u);
  try {
    // The phrase is worked into the message as it stands, so it must fit after "so" and before
    // "cannot run".
    refuse_on_read_only(connection, "inserting rows");
    ADD_FAILURE() << "refused expected";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(),
              "This connection is read-only, so inserting rows cannot run. Turn off read-only in the connection "
              "settings to allow it.");
  }
}

// Texts as people write them, each one statement that SQLite's own client
// runs as one: cut in two, both halves fail ("incomplete input"). The
// statements that follow each other without ";" still run one by one.
TEST_F(SqliteEngine, RunsHandWrittenTextsAsTheirStatements) {
  struct Shape {
    std::string_view sql;
    std::string_view check;  // read after the run; empty: the run's own rows
    std::vector<std::string> rows;  // empty: any rows at all
  };
  // Each shape starts with 1 and 2 in `t1`, 3 in `t2` and nothing in `t3`. In the trigger shape
  // the semicolons inside the body must not split it: inserting 7 adds 7 to `t2` and 1 to `t3`,
  // hence "3,7 1". In the `t6` shape the rows 1 and 2 add up to 3.
  const std::vector<Shape> shapes = {
      {"SELECT a FROM t1 UNION ALL\nSELECT a FROM t2", "", {"1", "2", "3"}},
      {"SELECT a FROM t1\n  UNION ALL\nSELECT a FROM t2", "", {"1", "2", "3"}},
      {"SELECT a FROM t1 UNION -- both halves\nSELECT a FROM t2", "", {"1", "2", "3"}},
      {"SELECT a FROM t1 UNION ALL\n\n\nSELECT a FROM t2", "", {"1", "2", "3"}},
      {"SELECT a FROM t1\nEXCEPT\n/* minus t2 */\nSELECT a FROM t1 WHERE a = 2", "", {"1"}},
      {"SELECT a FROM t1 INTERSECT\n  SELECT a FROM t1 WHERE a = 2", "", {"2"}},
      {"INSERT INTO t3 (a)\nSELECT a FROM t1", "SELECT count(*) FROM t3", {"2"}},
      {"INSERT INTO t3\nSELECT a FROM t1", "SELECT count(*) FROM t3", {"2"}},
      {"INSERT INTO t3\nWITH x AS (SELECT a FROM t2)\nSELECT a FROM x", "SELECT a FROM t3", {"3"}},
      {"CREATE VIEW v1\nAS\nSELECT a FROM t1", "SELECT count(*) FROM v1", {"2"}},
      {"CREATE VIEW v2 AS\n-- a comment\nSELECT a FROM t1", "SELECT count(*) FROM v2", {"2"}},
      {"CREATE VIEW v3 AS\nWITH x AS (SELECT a FROM t2)\nSELECT a FROM x", "SELECT a FROM v3", {"3"}},
      {"CREATE TABLE t4\nAS\nSELECT a FROM t1", "SELECT count(*) FROM t4", {"2"}},
      {"CREATE TABLE t5 AS /* copy */\nSELECT a FROM t1", "SELECT count(*) FROM t5", {"2"}},
      {"EXPLAIN QUERY PLAN\nSELECT a FROM t1", "", {}},
      {"EXPLAIN\nSELECT a FROM t1", "", {}},
      {"WITH x AS (SELECT a FROM t1)\nSELECT a FROM x WHERE a > 1", "", {"2"}},
      {"CREATE TRIGGER tr AFTER INSERT ON t1 BEGIN\n  INSERT INTO t2 SELECT CASE WHEN new.a > 0 THEN new.a ELSE 0 END;\n"
       "  INSERT INTO t3 VALUES (1);\nEND;\nINSERT INTO t1 VALUES (7)",
       "SELECT (SELECT group_concat(a) FROM t2) || ' ' || (SELECT group_concat(a) FROM t3)", {"3,7 1"}},
      {"CREATE TABLE t6 (a)\nINSERT INTO t6 VALUES (1)\n-- and a second row\nINSERT INTO t6 SELECT a + 1 FROM t6\n"
       "SELECT sum(a) FROM t6",
       "", {"3"}},
      {"SELECT a FROM t2\nSELECT a FROM t1 WHERE a = 1", "", {"1"}},
  };
  int number = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.sql);
    // A new file for each shape keeps the tables, views and rows of one out of the checks of the
    // next.
    const std::string path = (temp.path() / ("shape" + std::to_string(number++) + ".sqlite")).string();
    sqlite_exec(path, "CREATE TABLE t1 (a); CREATE TABLE t2 (a); CREATE TABLE t3 (a);"
                      "INSERT INTO t1 VALUES (1), (2); INSERT INTO t2 VALUES (3)");
    SqliteProvider provider = open(false, path);
    QueryResult result;
    try {
      result = run(provider, shape.sql);
    } catch (const core::AppError& error) {
      ADD_FAILURE() << error.display();
      // Goes on to the next shape, so one failure does not hide the others.
      continue;
    }
    std::vector<std::string> rows;
    if (shape.check.empty()) {
      rows = row_texts(result);
    } else {
      for (const testing::Row& row : sqlite_rows(path, shape.check)) rows.push_back(row.at(0));
    }
    if (shape.rows.empty()) {
      // Used for the EXPLAIN shapes, whose plan is SQLite's own affair; it is enough that rows
      // came back.
      EXPECT_FALSE(rows.empty());
    } else {
      EXPECT_EQ(rows, shape.rows);
    }
  }
}

// Bytes that are not UTF-8 text are a blob, NUL included; bound as text they
// would be a TEXT value that equals no blob.
TEST_F(SqliteEngine, RowBatchStoresBytesAsABlob) {
  LiveConnection connection{.provider = open()};
  // The length 3 is given because a string built from the bare literal would end at the NUL and
  // hold just one byte.
  insert_table_row_batch(connection, TableRef{.schema = "main", .name = "t"}, {"id", "name"},
                         {{BoundValue{.kind = BoundKind::kText, .text = "1"},
                           BoundValue{.kind = BoundKind::kBytes, .text = std::string("\xFF\x00'", 3)}}},
                         {});
  // The bytes FF, 00 and 27 all arrive: neither the NUL nor the quote after it cut the value
  // short, and its type is blob despite the TEXT column.
  EXPECT_EQ(sqlite_rows(file, "SELECT typeof(name), hex(name) FROM t"),
            (std::vector<testing::Row>{{"blob", "FF0027"}}));
}

}  // namespace
}  // namespace quorvel::db
