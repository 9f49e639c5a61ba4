// Rows added in batches through the engines' bulk loads (PostgreSQL's COPY,
// MariaDB's INSERT of literals): every text arrives as it was sent, and
// PostgreSQL tables that a COPY would fill otherwise than an INSERT (rules,
// identities GENERATED ALWAYS) get what the INSERT gives.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_text.hpp"
#include "core/runtime.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace row_batch_bulk_integration_test {

// Numbers are sent as text too, so "1" for an int column is converted on the database's side. A
// default BoundValue{} is what these tests send for NULL.
BoundValue text(std::string value) { return BoundValue{.kind = BoundKind::kText, .text = std::move(value)}; }

struct Engine {
  std::string prefix;
  DbType type;
};

// Tables stay behind after a test, so each test drops its own before creating them. The runtime is
// declared before the connection made with it and is therefore destroyed after it.
class RowBatchBulk : public ::testing::TestWithParam<Engine> {
 protected:
  // FAIL and GTEST_SKIP both return from here, so the server is dereferenced only when it is set,
  // and googletest then leaves out the test body.
  void SetUp() override {
    server = testing::test_db_server(GetParam().prefix, GetParam().type);
    if (!server) {
      if (testing::db_servers_required()) FAIL() << GetParam().prefix << " variables are missing";
      GTEST_SKIP();
    }
    connection.emplace(LiveConnection{.provider = engine_connect(server->record, server->password, runtime)});
    schema = GetParam().type == DbType::kPostgresql ? "public" : server->record.database;
  }
  QueryResult run(const std::string& sql) {
    return execute_sql_in_session(*connection, sql, SessionRunRequest{.timeout_secs = 30}).result;
  }
  // Cells hold JSON text: a string comes back with its quotes, as "\"COPY\"", and an int without
  // them, as "2".
  std::string first_cell(const std::string& sql) {
    const QueryResult result = run(sql);
    return result.rows.empty() ? "<no rows>" : result.rows[0][0].text;
  }
  // Turns an AppError into its display text, so a test can compare success and refusal alike; any
  // other exception still ends the test.
  std::string insert(const std::string& table, const std::vector<std::string>& columns,
                     const std::vector<std::vector<BoundValue>>& rows) {
    try {
      insert_table_row_batch(*connection, TableRef{.schema = schema, .name = table}, columns, rows, {});
    } catch (const core::AppError& error) {
      return error.display();
    }
    return "inserted";
  }

  core::Runtime runtime;
  std::optional<testing::TestDbServer> server;
  std::optional<LiveConnection> connection;
  std::string schema;
};

TEST_P(RowBatchBulk, TextsAndNullsArriveAsSent) {
  run("DROP TABLE IF EXISTS batch_texts");
  // The character set is fixed for MariaDB because the last text holds non-ASCII characters, which
  // the server's default might not store.
  run(std::string("CREATE TABLE batch_texts (n int, t text)") +
      (GetParam().type == DbType::kMariadb ? " DEFAULT CHARSET=utf8mb4" : ""));
  // Backslash, tab, line feed and carriage return have a meaning in COPY's text format, and quotes
  // and backslashes in SQL literals. "\\N" is COPY's default mark for NULL, so it must come back
  // as a string, and the empty text must not turn into NULL either.
  const std::vector<std::string> texts = {"back \\ slash", "it's \"quoted\"", "tab\there", "lf\nand\rcr",
                                          "\\N",          "",                "ünï € \\'"};
  std::vector<std::vector<BoundValue>> rows;
  // The index goes into n, so ORDER BY n returns the rows in the order of the texts. They take 0
  // to 6, which puts the NULL row with 99 last.
  for (std::size_t i = 0; i < texts.size(); ++i) rows.push_back({text(std::to_string(i)), text(texts[i])});
  rows.push_back({text("99"), BoundValue{}});
  ASSERT_EQ(insert("batch_texts", {"n", "t"}, rows), "inserted");
  const QueryResult kept = run("SELECT t FROM batch_texts ORDER BY n");
  ASSERT_EQ(kept.rows.size(), texts.size() + 1);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(kept.rows[i][0].text, core::json_string(texts[i])) << i;
  // Without quotes this is a real NULL; the four-letter text would read "\"null\"".
  EXPECT_EQ(kept.rows.back()[0].text, "null");
}

// Bytes are stored unchanged in a binary column (NUL, quote and backslash
// included) and refused in a text or number one, which would hold other
// text (bytea's hexadecimal on PostgreSQL) or a number read from them.
TEST_P(RowBatchBulk, BytesArriveUnchangedInABinaryColumnAndAreRefusedElsewhere) {
  const bool mariadb = GetParam().type == DbType::kMariadb;
  run("DROP TABLE IF EXISTS batch_bytes");
  run(mariadb ? "CREATE TABLE batch_bytes (n int, b blob, t text) DEFAULT CHARSET=utf8mb4"
              : "CREATE TABLE batch_bytes (n int, b bytea, t text)");
  // The length is given because the string would otherwise end at the NUL, leaving one byte
  // instead of four.
  const BoundValue bytes{.kind = BoundKind::kBytes, .text = std::string("\xFF\x00'\\", 4)};
  ASSERT_EQ(insert("batch_bytes", {"n", "b"}, {{text("1"), bytes}, {text("2"), bytes}}), "inserted");
  // The server does the hex encoding, so the check doesn't depend on how binary cells are
  // displayed: FF, 00, 27 for the quote, 5C for the backslash.
  EXPECT_EQ(first_cell(mariadb ? "SELECT GROUP_CONCAT(HEX(b) ORDER BY n) FROM batch_bytes"
                               : "SELECT string_agg(upper(encode(b, 'hex')), ',' ORDER BY n) FROM batch_bytes"),
            "\"FF00275C,FF00275C\"");
  for (const auto& [column, mariadb_refusal] : std::initializer_list<std::pair<std::string, std::string>>{
           {"t", "Incorrect string value"}, {"n", "Incorrect integer value"}}) {
    // The same bytes go to b, which accepts them, and to the column under test, so the refusal
    // must come from the second value.
    const std::string refused = insert("batch_bytes", {"b", column}, {{bytes, bytes}});
    const std::string expected =
        mariadb ? mariadb_refusal
                : "Value 2 holds bytes that are not UTF-8 text, which PostgreSQL takes only into a bytea column";
    EXPECT_NE(refused.find(expected), std::string::npos) << refused;
  }
  // Still the two rows from the first insert: a refused batch leaves nothing behind, not even its
  // valid value for b.
  EXPECT_EQ(first_cell(mariadb ? "SELECT COUNT(*) FROM batch_bytes" : "SELECT count(*)::int FROM batch_bytes"), "2");
}

INSTANTIATE_TEST_SUITE_P(Engines, RowBatchBulk,
                         ::testing::Values(Engine{"QUORVEL_TEST_PG", DbType::kPostgresql},
                                           Engine{"QUORVEL_TEST_MY", DbType::kMariadb}),
                         [](const auto& info) { return info.param.type == DbType::kPostgresql ? "PostgreSQL" : "MariaDB"; });

// A suite of its own, so that these tests can be instantiated for PostgreSQL alone while keeping
// the inherited set-up.
class RowBatchBulkPostgres : public RowBatchBulk {};

// COPY doesn't run rules, so the log would stay empty, and it stores a supplied value in a
// GENERATED ALWAYS identity, so id 5 would be accepted. The expected two log rows and the refusal
// are what an INSERT gives.
TEST_P(RowBatchBulkPostgres, TablesACopyWouldFillOtherwiseGetWhatTheInsertGives) {
  run("DROP TABLE IF EXISTS batch_ruled, batch_ruled_log, batch_identity");
  run("CREATE TABLE batch_ruled (v text)");
  run("CREATE TABLE batch_ruled_log (v text)");
  run("CREATE RULE batch_ruled_note AS ON INSERT TO batch_ruled DO ALSO INSERT INTO batch_ruled_log VALUES (NEW.v)");
  run("CREATE TABLE batch_identity (id int GENERATED ALWAYS AS IDENTITY, v text)");
  ASSERT_EQ(insert("batch_ruled", {"v"}, {{text("a")}, {text("b")}}), "inserted");
  EXPECT_EQ(first_cell("SELECT count(*)::int FROM batch_ruled_log"), "2");

  const std::string refused = insert("batch_identity", {"id", "v"}, {{text("5"), text("a")}});
  EXPECT_NE(refused.find("cannot insert a non-DEFAULT value into column \"id\""), std::string::npos) << refused;
  EXPECT_EQ(first_cell("SELECT count(*)::int FROM batch_identity"), "0");
}

// The fallback gives the same rows, so only the statement that wrote them
// tells the bulk load was taken: a row trigger records it.
TEST_P(RowBatchBulkPostgres, APlainTableIsLoadedByCopy) {
  run("DROP TABLE IF EXISTS batch_plain, batch_plain_via");
  run("CREATE TABLE batch_plain (v text)");
  run("CREATE TABLE batch_plain_via (statement text)");
  // current_query() is the statement the client sent, cut to four capitals: "COPY" for a bulk
  // load, "INSE" for an INSERT. The function outlives the dropped table, hence OR REPLACE.
  run("CREATE OR REPLACE FUNCTION batch_plain_note() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN INSERT INTO batch_plain_via VALUES (upper(left(current_query(), 4))); RETURN NEW; END$$");
  run("CREATE TRIGGER batch_plain_seen BEFORE INSERT ON batch_plain FOR EACH ROW EXECUTE FUNCTION batch_plain_note()");
  ASSERT_EQ(insert("batch_plain", {"v"}, {{text("a")}, {text("b")}, {text("c")}}), "inserted");
  // DISTINCT leaves one value only if every row came the same way; a mix would give "COPY,INSE".
  EXPECT_EQ(first_cell("SELECT string_agg(DISTINCT statement, ',') FROM batch_plain_via"), "\"COPY\"");
  EXPECT_EQ(first_cell("SELECT count(*)::int FROM batch_plain_via"), "3");
}

INSTANTIATE_TEST_SUITE_P(Engine, RowBatchBulkPostgres,
                         ::testing::Values(Engine{"QUORVEL_TEST_PG", DbType::kPostgresql}),
                         [](const auto&) { return "PostgreSQL"; });

}  // namespace row_batch_bulk_integration_test
}  // namespace quorvel::db
