#pragma once
// One physical MySQL or MariaDB connection over MariaDB Connector/C, driven
// through its non-blocking API so that every wait honours a deadline and a
// cancellation token. Connects with the library's separate arguments (never
// a URL text), always over TCP, never with multi-statements. Include only in
// the engine's own .cpp files.

#include <mysql.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/record.hpp"
#include "db/model/row_sink.hpp"
#include "db/network/socket_wait.hpp"

namespace quorvel::db::mysql {

enum class MyTls { kDisabled, kRequired, kVerifyCa, kVerifyIdentity };

struct MyConnectOptions {
  std::string host{};
  std::uint16_t port = 3306;
  std::string user{};
  std::string password{};
  std::string database{};
  MyTls tls = MyTls::kDisabled;
};

// A column as the server described it: type code, flags and character set,
// and whether MariaDB's extended metadata names its values' format JSON
// (MariaDB's JSON is a text type on the wire, told apart only so).
struct MyColumn {
  std::string name{};
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned int flags = 0;
  unsigned int charset = 0;
  bool json_format = false;
};

// A row as texts (the text protocol's form); NULL as none.
using MyTextRow = std::vector<std::optional<std::string>>;

struct MyRows {
  bool has_row_set = false;
  std::vector<MyColumn> columns{};
  std::vector<MyTextRow> rows{};
  // The rows as JSON instead, converted as they arrive (statement runs).
  std::vector<std::vector<core::RawJson>> json_rows{};
  std::uint64_t affected = 0;
  bool truncated = false;
};

// What one prepared statement did; its rows are read and counted, never kept.
struct MyPreparedOutcome {
  bool saw_row = false;
  std::size_t rows = 0;  // rows read, at most the cap
  bool truncated = false;
  std::uint64_t affected = 0;
};

struct StatementCloser {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementCloser>;

enum class MyStop { kTimedOut, kCancelled };
// Thrown when the deadline or the token stopped an operation; the server was
// told to stop the statement and the connection is no longer usable.
struct MyInterrupted {
  MyStop why = MyStop::kTimedOut;
};

// The server's error number for statements it refuses to prepare.
inline constexpr unsigned int kUnsupportedPrepared = 1295;

class MyConnection {
 public:
  // Throws AppError Connection with the driver's text.
  static std::unique_ptr<MyConnection> open(const MyConnectOptions& options, const core::Deadline& deadline);
  ~MyConnection();
  MyConnection(const MyConnection&) = delete;
  MyConnection& operator=(const MyConnection&) = delete;

  // Runs one statement through the text protocol, streaming its rows and
  // keeping at most `cap` (all row sets of a procedure count together). Past
  // the cap it sets `truncated` and, when `stop_early` allows, stops the
  // statement on the server instead of reading on. With `as_json` the rows
  // land in `json_rows`, else in `rows`. With a `sink`, the first row set's
  // columns and every row go to it instead, with no cap: as value cells of
  // the server's texts when it is a ValueRowSink, as JSON otherwise. Throws
  // AppError Query (the server's text) or MyInterrupted; what the sink
  // throws is rethrown once the result has been read to its end.
  MyRows run(std::string_view sql, std::size_t cap, bool stop_early, network::SocketWaiter& waiter,
             bool as_json = true, RowSink* sink = nullptr);
  // Runs one statement through the prepared-statement protocol for an
  // export: the first row set's columns go to `sink`, its rows to `values`
  // as value cells, with no cap; later row sets are read past. FLOAT is read
  // as its four bytes, since both protocols' texts keep only six digits of
  // it; every other value as the text the text protocol would give. False,
  // with nothing run, when the server refuses to prepare the statement
  // (error 1295): the caller runs it through `run` instead. Throws as `run`.
  bool stream_values(std::string_view sql, RowSink& sink, ValueRowSink& values, network::SocketWaiter& waiter);
  void exec(std::string_view sql, network::SocketWaiter& waiter);
  bool try_exec(std::string_view sql, network::SocketWaiter& waiter);

  // A catalog query: with parameters as a prepared statement with every
  // value bound as text; without, as a prepared statement too, falling back
  // to the text protocol when the server refuses to prepare it (error 1295).
  // Throws AppError Query or MyInterrupted.
  MyRows fetch(std::string_view sql, const std::vector<std::string>& params, network::SocketWaiter& waiter);

  // Runs one statement through the prepared-statement protocol with `binds`
  // (one per placeholder) and reads every row set it gives (a procedure may
  // give several) one row at a time, counting at most `cap` rows of them all.
  // Past the cap it sets `truncated` and, when `stop_early` allows, stops the
  // statement on the server instead of reading on. None when the server
  // refuses to prepare the statement (error 1295) and `binds` is empty: the
  // caller runs it as text instead. Without binds the prepare and the
  // execute go in one round trip, as one blocking call that only KILL QUERY
  // ends early. Throws AppError Query (the server's text) or MyInterrupted.
  std::optional<MyPreparedOutcome> execute_prepared(std::string_view sql, std::vector<MYSQL_BIND>& binds,
                                                    std::size_t cap, bool stop_early, network::SocketWaiter& waiter);

  bool is_alive(const core::Deadline& deadline);
  // Stops the statement running on this connection (KILL QUERY from a
  // second connection).
  void send_kill();
  bool broken() const { return broken_; }
  // True when the server's last answer says the session is inside a
  // transaction, or has autocommit off so that its next statement opens one.
  // A session the driver cannot tell about counts as holding one.
  bool holds_transaction() const;
  unsigned int last_errno() const { return mysql_errno(mysql_); }
  // The driver handle, for the row-editing session's prepared statements.
  MYSQL* raw() const { return mysql_; }

  // Which form of the statement time-out the server takes, learnt once.
  enum class TimeoutForm { kUnknown, kMaxExecutionTime, kMaxStatementTime, kNone };
  TimeoutForm timeout_form = TimeoutForm::kUnknown;
  // The server has no `tx_read_only` (MySQL 8 knows only
  // `transaction_read_only`); learnt once.
  bool lacks_tx_read_only = false;

 private:
  MyConnection(MYSQL* mysql, MyConnectOptions options);
  template <typename Start, typename Cont>
  void drive(Start start, Cont cont, network::SocketWaiter& waiter);
  [[noreturn]] void interrupted(network::WaitOutcome outcome);
  [[noreturn]] void failed();
  MyRows fetch_text(std::string_view sql, network::SocketWaiter& waiter);
  [[noreturn]] void statement_failed(MYSQL_STMT* stmt);
  // Prepares `sql` on `stmt` under the waiter; false when the server refused
  // it (its error stays on `stmt`).
  bool prepare(MYSQL_STMT* stmt, std::string_view sql, network::SocketWaiter& waiter);
  // The stored rows of an executed prepared statement, every value as text.
  MyRows read_statement_rows(MYSQL_STMT* stmt, network::SocketWaiter& waiter);
  // Binds, fetches and hands over the rows of the current row set of an
  // executed statement; a failure of `sink` or `values` is kept in `failure`
  // and the rest of the rows read past.
  void stream_value_rows(MYSQL_STMT* stmt, RowSink& sink, ValueRowSink& values, network::SocketWaiter& waiter,
                         std::exception_ptr& failure);
  // Value `column` of the current row, `length` bytes long.
  std::string read_whole_value(MYSQL_STMT* stmt, unsigned int column, unsigned long length);

  MYSQL* mysql_ = nullptr;
  // The handle `execute_prepared` reuses for statements without values.
  StatementHandle direct_stmt_{};
  MyConnectOptions options_{};
  bool broken_ = false;
};

// One statement as a run of `execute_query` takes it, through the text
// protocol: at most network::kRowCap rows, as JSON; past the cap a plain read
// is stopped on the server. Throws as MyConnection::run.
MyRows run_capped(MyConnection& conn, std::string_view statement, network::SocketWaiter& waiter);

// Whether the session still starts every transaction read-only, as a
// read-only connection set it up (`@@session.tx_read_only`, or
// `@@session.transaction_read_only` on servers without it, is 1). False too
// when the server does not answer. Throws MyInterrupted.
bool my_session_still_read_only(MyConnection& conn, network::SocketWaiter& waiter);

// Applies the connection options every connection shares (TLS, TCP,
// character set) to a fresh handle. Throws AppError (Connection) when the
// library refuses one, or when a verifying connection finds no authorities.
void apply_common_options(MYSQL* mysql, const MyConnectOptions& options);

}  // namespace quorvel::db::mysql
