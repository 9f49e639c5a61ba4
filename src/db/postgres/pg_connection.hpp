#pragma once
// One physical PostgreSQL connection over libpq, driven without blocking so
// that every wait honours a deadline and a cancellation token. Connects with
// keyword/value parameters only: no part of a user's input is ever parsed as
// a connection string. Include only in the engine's own .cpp files.

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "core/record.hpp"
#include "db/model/row_sink.hpp"
#include "db/network/socket_wait.hpp"

namespace quorvel::db::postgres {

struct PgConnectOptions {
  std::string host{};
  std::uint16_t port = 5432;
  std::string user{};
  std::string password{};
  std::string database{};
  std::string sslmode = "disable";
  // Sent as the session's search_path from the start; none leaves it alone.
  std::optional<std::string> search_path{};
};

struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// The rows and outcome of one statement, before conversion to JSON.
struct PgStatementRows {
  bool has_row_set = false;  // the statement produced a row set (maybe empty)
  std::vector<std::string> columns{};
  std::vector<Oid> types{};
  // Converted to JSON as they arrive, so no driver result is held per row.
  std::vector<std::vector<core::RawJson>> rows{};
  std::uint64_t affected = 0;
  bool truncated = false;
};

// Why a wait stopped before the server answered.
enum class PgStop { kTimedOut, kCancelled };

// Thrown by the operations below when the deadline or the token stopped
// them; the server was sent a cancel request and the connection is no longer
// usable (the caller discards it).
struct PgInterrupted {
  PgStop why = PgStop::kTimedOut;
};

class PgConnection {
 public:
  // Connects by `deadline`. Throws AppError Connection with libpq's text.
  static std::unique_ptr<PgConnection> open(const PgConnectOptions& options, const core::Deadline& deadline);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement through the extended protocol in single-row mode,
  // keeping at most `cap` rows. At the first row past the cap it sets
  // `truncated` and, when `stop_early` allows, asks the server to stop the
  // statement instead of reading the rest. With a `sink`, the columns and
  // every row go to it as they arrive instead, with no cap. Throws AppError
  // Query with the server's message, or PgInterrupted; what the sink throws
  // passes through with the statement unfinished.
  PgStatementRows run(std::string_view sql, std::size_t cap, bool stop_early, network::SocketWaiter& waiter,
                      RowSink* sink = nullptr);

  // Runs `sql` through the simple protocol and discards its rows. Throws
  // AppError Query, or PgInterrupted.
  void exec(std::string_view sql, network::SocketWaiter& waiter);
  // Runs `copy_sql` (a COPY ... FROM STDIN) with `data` as its whole input.
  // Throws AppError Query with the server's message, or PgInterrupted.
  void copy_in(std::string_view copy_sql, std::string_view data, network::SocketWaiter& waiter);
  // As `exec`, but reports success instead of throwing a server error.
  bool try_exec(std::string_view sql, network::SocketWaiter& waiter);

  // Runs a query with text parameters ($1...; a parameter may be a
  // PostgreSQL array literal) and returns all its rows. Throws AppError Query
  // or PgInterrupted.
  std::vector<PgResult> fetch(std::string_view sql, const std::vector<std::string>& params,
                              network::SocketWaiter& waiter);
  // As `fetch`, for the fixed texts of catalog reads: each is prepared on
  // the session the first time and run as that statement afterwards, so the
  // server parses and plans it once per session instead of on every call
  // (the information_schema views cost more to plan than to read). A
  // session that lost its statements (DEALLOCATE or DISCARD ALL run on it)
  // or will not keep them (a pooler between) runs the texts as `fetch` from
  // then on.
  std::vector<PgResult> fetch_kept(std::string_view sql, const std::vector<std::string>& params,
                                   network::SocketWaiter& waiter);

  // Statements queued without waiting for the earlier ones' results (libpq's
  // pipeline mode), so that the server computes the next while the caller
  // works on a result. `enter_pipeline` needs an idle connection; while in
  // it, only `queue_query` and `queued_result` may be used, and
  // `leave_pipeline` needs every queued result taken (else the connection
  // is marked broken). Each queued statement is followed by a sync point,
  // so a failing one is reported alone and the later ones still run (in a
  // failed transaction block, they fail too). Throw AppError Query (libpq's
  // text), or PgInterrupted from the waits.
  void enter_pipeline();
  void queue_query(std::string_view sql, network::SocketWaiter& waiter);
  // The rows of the oldest queued statement not yet taken. Throws AppError
  // Query with the server's message when it failed, the connection still
  // in step with the queue.
  PgResult queued_result(network::SocketWaiter& waiter);
  void leave_pipeline() noexcept;

  // A round trip proving the connection answers by `deadline`.
  bool is_alive(const core::Deadline& deadline);

  // Asks the server to stop the statement running on this connection.
  void send_cancel();
  bool broken() const { return broken_; }
  PGconn* raw() const { return conn_; }
  int server_version() const { return PQserverVersion(conn_); }
  Oid citext_type() const { return citext_type_; }

 private:
  explicit PgConnection(PGconn* conn);
  void send_and_flush(network::SocketWaiter& waiter);
  // The row sets of the statement just sent; its first failure is thrown
  // once every result is read.
  std::vector<PgResult> fetched_results(network::SocketWaiter& waiter);
  // The next result, waiting for input as needed; null at the end.
  PgResult next_result(network::SocketWaiter& waiter);
  [[noreturn]] void interrupted(network::WaitOutcome outcome);
  [[noreturn]] void connection_failed();
  void drain(network::SocketWaiter& waiter);
  // The steps of `run`: sending the statement in single-row mode, then
  // taking each result into `RunState`.
  struct RunState;
  void send_statement(std::string_view sql, network::SocketWaiter& waiter);
  void take_result(PGresult* result, std::size_t cap, bool stop_early, RunState& state,
                   network::SocketWaiter& waiter);
  static void take_columns(const PGresult* result, RunState& state);
  // Keeps a row below the cap; the first row past it marks the set
  // truncated and, when `stop_early` allows, cancels the statement.
  void take_row(const PGresult* result, std::size_t cap, bool stop_early, RunState& state);
  // Keeps the first failure, except the 57014 ends that the cap cancel or
  // the server's own time-out cause.
  static void take_failure(const PGresult* result, RunState& state, const network::SocketWaiter& waiter);
  void skip_copy_out(network::SocketWaiter& waiter);
  // The id of the `citext` type on this server, 0 when it is not installed
  // or cannot be read.
  Oid find_citext_type(network::SocketWaiter& waiter);

  PGconn* conn_ = nullptr;
  // The statements `fetch_kept` prepared, by text.
  std::unordered_map<std::string, std::string> kept_statements_{};
  bool keeps_statements_ = true;
  Oid citext_type_ = 0;
  PGcancel* cancel_ = nullptr;
  bool broken_ = false;
};

// One statement as a run of `execute_query` takes it: at most
// network::kRowCap rows, as JSON. A plain read outside a transaction block
// goes through a cursor whose fetch stops the server at the cap (SHOW, and
// a query no cursor can hold, are cancelled at the cap instead); elsewhere
// stopping it could undo work, so the rest is read and dropped. Throws as
// PgConnection::run.
PgStatementRows run_capped(PgConnection& conn, std::string_view statement, network::SocketWaiter& waiter);

// Whether the session still starts every transaction read-only, as a
// read-only connection set it up (`default_transaction_read_only` is on).
// False too when the server does not answer. Throws PgInterrupted.
bool pg_session_still_read_only(PgConnection& conn, network::SocketWaiter& waiter);

// The server's message of a failed result: the primary message, with the
// detail and hint lines when the server sent them.
std::string pg_result_error_text(const PGresult* result);

// The Query error of a failed result: `pg_result_error_text` as its text and
// the result's SQLSTATE as its server code.
core::AppError pg_result_error(const PGresult* result);

}  // namespace quorvel::db::postgres
