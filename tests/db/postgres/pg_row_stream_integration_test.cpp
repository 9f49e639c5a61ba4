// Rows streamed to a sink on PostgreSQL: a value-taking sink gets each
// value's server text with its form (bytea as its bytes), through the
// batched cursor read and the plain one alike, and statements no cursor can hold still stream; a failure
// or a cancel while fetches are queued stops the read as it stops a single
// statement's.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/model/row_sink.hpp"
#include "db/network/socket_wait.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/postgres/pg_row_stream.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace pg_row_stream_integration_test {

struct JsonRows : RowSink {
  void on_columns(const std::vector<std::string>& names) override { columns.push_back(names); }
  void on_row(std::vector<core::RawJson> row) override {
    std::vector<std::string> texts;
    for (const core::RawJson& cell : row) texts.push_back(cell.text);
    rows.push_back(std::move(texts));
  }
  std::vector<std::vector<std::string>> columns;
  std::vector<std::vector<std::string>> rows;
};

struct ValueRows : JsonRows, ValueRowSink {
  void on_value_row(const std::vector<ValueCell>& cells) override {
    std::vector<std::string> texts;
    std::vector<ValueForm> row_forms;
    for (const ValueCell& cell : cells) {
      texts.emplace_back(cell.text);
      row_forms.push_back(cell.form);
    }
    rows.push_back(std::move(texts));
    forms.push_back(std::move(row_forms));
  }
  std::vector<std::vector<ValueForm>> forms;
};

// Cancels `cancel` at its first row, while the fetches after it are queued.
struct CancellingRows : ValueRows {
  explicit CancellingRows(core::CancelToken& token) : cancel(token) {}
  void on_value_row(const std::vector<ValueCell>& cells) override {
    ValueRows::on_value_row(cells);
    cancel.cancel();
  }
  core::CancelToken& cancel;
};

std::unique_ptr<postgres::PgConnection> open_connection(const quorvel::testing::TestDbServer& server) {
  return postgres::PgConnection::open({.host = server.record.host,
                                       .port = server.record.port,
                                       .user = server.record.username,
                                       .password = server.password,
                                       .database = server.record.database},
                                      core::Deadline::after(std::chrono::seconds(10)));
}

void stream(LiveConnection& connection, const std::string& sql, RowSink& sink) {
  run_in_engine_session(connection.provider, {}, [&](EngineSession& session) { session.stream_rows(sql, sink); });
}

void run(LiveConnection& connection, const std::string& sql) {
  execute_sql_in_session(connection, sql, SessionRunRequest{.timeout_secs = 20});
}

std::string error_of(LiveConnection& connection, const std::string& sql) {
  ValueRows sink;
  try {
    stream(connection, sql, sink);
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "<streamed>";
}

TEST(PostgresRowStream, ValueRowsAreTheServersTextsWithTheirForms) {
  QUORVEL_REQUIRE_POSTGRES(server);
  core::Runtime runtime;
  LiveConnection connection{.provider = engine_connect(server.record, server.password, runtime)};
  run(connection, "DROP TABLE IF EXISTS stream_values");
  run(connection,
      "CREATE TABLE stream_values (id int, t text, v varchar(20), c char(4), s smallint, b bigint, "
      "d numeric, f float8, r real, ok boolean, day date, at timestamp, atz timestamptz, tm time, u uuid, "
      "j json, jb jsonb, bin bytea, span interval, tags text[])");
  run(connection,
      "INSERT INTO stream_values VALUES "
      "(1, 'it''s \\ back' || chr(9) || 'tab' || chr(10) || 'lf' || chr(13) || 'cr ünï € \U0001F600', 'say \"hi\", ok', "
      "'ab', -32768, 9223372036854775807, 12345678901234567890.50, 1.5, 0.1, true, '2024-02-29', "
      "'2024-02-29 23:59:59.123456', '2024-02-29 23:30:00.5+05:30', '24:00', "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '\"a\\\"b\"', '{\"k\": [1, \"x\\ny\"]}', '\\x00ff', '1 day', "
      "'{a,\"b c\"}'), "
      "(2, '', '', '', 0, 0, 'NaN', 'Infinity', '-0', false, 'infinity', '0044-03-15 12:00:00 BC', "
      "'infinity', '00:00:00.25', NULL, 'null', '\"text\"', '\\x', NULL, NULL), "
      "(3, NULL, NULL, NULL, NULL, NULL, 1234567890123456789012345678901234567890, 1e300, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");

  // What each value is as the server's text: the cells must be exactly that
  // (bytea aside, which comes as its bytes).
  constexpr std::size_t kColumns = 20;
  std::string as_text = "SELECT ";
  for (const char* column : {"id", "t", "v", "c", "s", "b", "d", "f", "r", "ok", "day", "at", "atz", "tm", "u", "j",
                             "jb", "bin", "span", "tags"}) {
    // format's %s is the type's output function, as the server sends it
    // (a boolean's "t", char(n)'s padding), and the empty text for NULL.
    as_text += std::string(as_text.size() > 7 ? ", " : "") + "format('%s', " + column + ")";
  }
  JsonRows server_text;
  stream(connection, as_text + " FROM stream_values ORDER BY id", server_text);
  ASSERT_EQ(server_text.rows.size(), 3u);

  using F = ValueForm;
  const std::vector<std::vector<ValueForm>> expected_forms = {
      {F::kNumber, F::kText, F::kText, F::kText, F::kNumber, F::kNumber, F::kNumber, F::kNumber, F::kNumber,
       F::kBoolean, F::kDate, F::kTimestamp, F::kTimestampWithZone, F::kText, F::kText, F::kJsonDocument,
       F::kJsonDocument, F::kBinary, F::kText, F::kText},
      {F::kNumber, F::kText, F::kText, F::kText, F::kNumber, F::kNumber, F::kNonFiniteNumber, F::kNonFiniteNumber,
       F::kNumber, F::kBoolean, F::kDate, F::kTimestamp, F::kTimestampWithZone, F::kText, F::kNull,
       F::kJsonDocument, F::kJsonDocument, F::kBinary, F::kNull, F::kNull},
      {F::kNumber, F::kNull, F::kNull, F::kNull, F::kNull, F::kNull, F::kNumber, F::kNumber, F::kNull, F::kNull,
       F::kNull, F::kNull, F::kNull, F::kNull, F::kNull, F::kNull, F::kNull, F::kNull, F::kNull, F::kNull},
  };
  // The cursor read (a plain SELECT) and the plain read (WITH) of the same rows.
  for (const std::string& sql :
       {std::string("SELECT * FROM stream_values ORDER BY id"),
        std::string("WITH r AS (SELECT * FROM stream_values) SELECT * FROM r ORDER BY id")}) {
    ValueRows values;
    stream(connection, sql, values);
    ASSERT_EQ(values.rows.size(), 3u) << sql;
    EXPECT_EQ(values.columns.front().size(), kColumns) << sql;
    EXPECT_EQ(values.forms, expected_forms) << sql;
    for (std::size_t row = 0; row < 3; ++row) {
      for (std::size_t column = 0; column < kColumns; ++column) {
        const std::string& json = server_text.rows[row][column];
        const std::string expected = core::parse_json(json).get<std::string>();
        if (column == 17) continue;  // bytea, below
        EXPECT_EQ(values.rows[row][column], expected) << sql << " row " << row << " column " << column;
      }
    }
    EXPECT_EQ(values.rows[0][17], std::string("\0\xff", 2)) << sql;
    EXPECT_EQ(values.rows[1][17], "") << sql;
  }
  // The grid's cells of the same rows still come as JSON, and only NULL is
  // null: the values without a JSON form show as the server's text.
  JsonRows cursor_json;
  JsonRows plain_json;
  stream(connection, "SELECT * FROM stream_values ORDER BY id", cursor_json);
  stream(connection, "WITH r AS (SELECT * FROM stream_values) SELECT * FROM r ORDER BY id", plain_json);
  EXPECT_EQ(cursor_json.rows, plain_json.rows);
  EXPECT_EQ(cursor_json.rows[0][0], "1");
  EXPECT_EQ(cursor_json.rows[0][18], "\"1 day\"");
  EXPECT_EQ(cursor_json.rows[1][7], "\"Infinity\"");
  EXPECT_EQ(cursor_json.rows[2][1], "null");
}

TEST(PostgresRowStream, EveryRowArrivesAndStatementsNoCursorHoldsStillRun) {
  QUORVEL_REQUIRE_POSTGRES(server);
  core::Runtime runtime;
  LiveConnection connection{.provider = engine_connect(server.record, server.password, runtime)};
  ValueRows many;
  stream(connection, "SELECT g, 'row ' || g FROM generate_series(1, 4500) g", many);
  ASSERT_EQ(many.rows.size(), 4500u);
  EXPECT_EQ(many.columns.size(), 1u);
  for (std::size_t i = 0; i < many.rows.size(); ++i) {
    ASSERT_EQ(many.rows[i], (std::vector<std::string>{std::to_string(i + 1), "row " + std::to_string(i + 1)}));
  }
  ValueRows none;
  stream(connection, "SELECT g FROM generate_series(1, 0) g", none);
  EXPECT_EQ(none.columns, (std::vector<std::vector<std::string>>{{"g"}}));
  EXPECT_TRUE(none.rows.empty());

  run(connection, "DROP TABLE IF EXISTS stream_into");
  ValueRows into;
  stream(connection, "SELECT 7 AS seven INTO stream_into", into);
  ValueRows copied;
  stream(connection, "SELECT seven FROM stream_into", copied);
  EXPECT_EQ(copied.rows, (std::vector<std::vector<std::string>>{{"7"}}));

  // A failure after the first fetches is the server's error; two statements
  // in one text are refused, the second never run; the pool goes on.
  const std::string failed = error_of(connection, "SELECT 1 / (g - 4500) FROM generate_series(1, 5000) g");
  EXPECT_NE(failed.find("division by zero"), std::string::npos) << failed;
  const std::string two = error_of(connection, "SELECT 1; DROP TABLE stream_into");
  EXPECT_NE(two.find("multiple commands"), std::string::npos) << two;
  ValueRows still;
  stream(connection, "SELECT count(*) FROM stream_into", still);
  EXPECT_EQ(still.rows, (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST(PostgresRowStream, FailureOrCancelWhileFetchesAreQueuedStopsTheRead) {
  QUORVEL_REQUIRE_POSTGRES(server);
  const std::string wide_rows = "SELECT g, repeat('x', 200) FROM generate_series(1, 20000) g";

  // The failing fetch has another queued behind it, which fails in the
  // aborted transaction; the first error is reported and the connection
  // ends idle, out of pipeline mode, and reads again.
  {
    const std::unique_ptr<postgres::PgConnection> conn = open_connection(server);
    network::SocketWaiter waiter(core::Deadline::after(std::chrono::seconds(20)), nullptr);
    ValueRows failed;
    try {
      postgres::pg_stream_rows(*conn, "SELECT g, 1 / (g - 1200) FROM generate_series(1, 20000) g", failed, waiter);
      ADD_FAILURE() << "read past a division by zero";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), "Query error: division by zero");
    }
    EXPECT_LT(failed.rows.size(), 1200u);
    EXPECT_FALSE(conn->broken());
    EXPECT_EQ(PQpipelineStatus(conn->raw()), PQ_PIPELINE_OFF);
    EXPECT_EQ(PQtransactionStatus(conn->raw()), PQTRANS_IDLE);
    ValueRows again;
    postgres::pg_stream_rows(*conn, wide_rows, again, waiter);
    ASSERT_EQ(again.rows.size(), 20000u);
    EXPECT_EQ(again.rows.back(), (std::vector<std::string>{"20000", std::string(200, 'x')}));
  }

  // A cancel during the first rows stops the read at the next wait, with
  // the connection given up as any interrupted one.
  {
    const std::unique_ptr<postgres::PgConnection> conn = open_connection(server);
    core::CancelToken cancel;
    network::SocketWaiter waiter(core::Deadline::after(std::chrono::seconds(20)), &cancel);
    CancellingRows stopped(cancel);
    try {
      postgres::pg_stream_rows(*conn, wide_rows, stopped, waiter);
      ADD_FAILURE() << "read past the cancel";
    } catch (const postgres::PgInterrupted& stop) {
      EXPECT_EQ(stop.why, postgres::PgStop::kCancelled);
    }
    EXPECT_GE(stopped.rows.size(), 1u);
    EXPECT_LT(stopped.rows.size(), 20000u);
    EXPECT_TRUE(conn->broken());
  }
}

}  // namespace pg_row_stream_integration_test
}  // namespace quorvel::db
