#include "db/postgres/pg_connection.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "db/network/session_run.hpp"
#include "db/network/trust_store.hpp"
#include "db/postgres/pg_cursor.hpp"
#include "db/postgres/pg_values.hpp"

namespace quorvel::db::postgres {
namespace {

// COPY data per PQputCopyData.
constexpr std::size_t kCopyPieceBytes = 1024 * 1024;

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  return std::string(text);
}

// Backslash-escapes blanks and backslashes for libpq's `options` keyword.
std::string escape_option_value(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == ' ' || c == '\\' || c == '\t') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::uint64_t parse_count(const char* text) {
  std::uint64_t value = 0;
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  std::from_chars(text, text + length, value);
  return value;
}

// What libpq takes as a statement's text parameters.
std::vector<const char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  pointers.reserve(texts.size());
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  return pointers;
}

}  // namespace

std::string pg_result_error_text(const PGresult* result) {
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  if (primary == nullptr) return trimmed(PQresultErrorMessage(result));
  std::string text = primary;
  if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    text += "\nDETAIL: ";
    text += detail;
  }
  return text;
}

core::AppError pg_result_error(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return core::AppError::query(pg_result_error_text(result))
      .with_server_code({.state = state == nullptr ? std::string() : std::string(state)});
}

PgConnection::PgConnection(PGconn* conn) : conn_(conn) {}

PgConnection::~PgConnection() {
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  if (conn_ != nullptr) PQfinish(conn_);
}

std::unique_ptr<PgConnection> PgConnection::open(const PgConnectOptions& options, const core::Deadline& deadline) {
  const std::string port = std::to_string(options.port);
  // Every session reads dates, times and binary values in the forms the value
  // conversion expects, whatever the server's defaults are.
  std::string session_options = "-c DateStyle=ISO,MDY -c IntervalStyle=postgres -c bytea_output=hex";
  if (options.search_path) session_options += " -c search_path=" + escape_option_value(*options.search_path);
  std::vector<const char*> keys;
  std::vector<const char*> values;
  const auto add = [&](const char* key, const std::string& value) {
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", options.host);
  add("port", port);
  add("user", options.user);
  if (!options.password.empty()) add("password", options.password);
  if (!options.database.empty()) add("dbname", options.database);
  add("sslmode", options.sslmode);
  // Left alone, libpq trusts only a file in the user's home; a verifying
  // connection trusts the system's store instead, unless PGSSLROOTCERT (which
  // libpq reads itself) names the authorities.
  std::string root_certificates;
  const char* named_roots = std::getenv("PGSSLROOTCERT");
  if (options.sslmode.starts_with("verify") && (named_roots == nullptr || *named_roots == '\0')) {
    root_certificates = network::system_trust_store_file();
    add("sslrootcert", root_certificates);
  }
  const std::string encoding = "UTF8";
  const std::string application = "Quorvel";
  add("client_encoding", encoding);
  add("application_name", application);
  add("options", session_options);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname = 0: a database name is a name, never a connection string.
  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) throw core::AppError::connection("out of memory while connecting");
  std::unique_ptr<PgConnection> owner(new PgConnection(conn));
  if (PQstatus(conn) == CONNECTION_BAD) throw core::AppError::connection(trimmed(PQerrorMessage(conn)));
  network::SocketWaiter waiter(deadline, nullptr);
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  for (;;) {
    if (status == PGRES_POLLING_OK) break;
    if (status == PGRES_POLLING_FAILED) throw core::AppError::connection(trimmed(PQerrorMessage(conn)));
    const network::WaitOutcome outcome =
        waiter.wait(PQsocket(conn), status == PGRES_POLLING_READING, status == PGRES_POLLING_WRITING);
    if (outcome != network::WaitOutcome::kReady) {
      throw core::AppError::connection("timed out while connecting to the PostgreSQL server");
    }
    status = PQconnectPoll(conn);
  }
  // Server notices (NOTICE, WARNING) are not errors; they are not printed.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  if (PQsetnonblocking(conn, 1) != 0) throw core::AppError::connection(trimmed(PQerrorMessage(conn)));
  // The cancel key exists only once the server has sent it.
  owner->cancel_ = PQgetCancel(conn);
  owner->citext_type_ = owner->find_citext_type(waiter);
  return owner;
}

void PgConnection::send_cancel() {
  if (cancel_ == nullptr) return;
  char message[256] = {};
  PQcancel(cancel_, message, sizeof message);
}

void PgConnection::interrupted(network::WaitOutcome outcome) {
  send_cancel();
  broken_ = true;
  throw PgInterrupted{.why = outcome == network::WaitOutcome::kCancelled ? PgStop::kCancelled : PgStop::kTimedOut};
}

void PgConnection::connection_failed() {
  broken_ = true;
  throw core::AppError::query(trimmed(PQerrorMessage(conn_)));
}

void PgConnection::send_and_flush(network::SocketWaiter& waiter) {
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) return;
    if (flushed < 0) connection_failed();
    const network::WaitOutcome outcome = waiter.wait(PQsocket(conn_), true, true);
    if (outcome != network::WaitOutcome::kReady) interrupted(outcome);
    if (PQconsumeInput(conn_) == 0) connection_failed();
  }
}

PgResult PgConnection::next_result(network::SocketWaiter& waiter) {
  while (PQisBusy(conn_) != 0) {
    const network::WaitOutcome outcome = waiter.wait(PQsocket(conn_), true, false);
    if (outcome != network::WaitOutcome::kReady) interrupted(outcome);
    if (PQconsumeInput(conn_) == 0) connection_failed();
  }
  return PgResult(PQgetResult(conn_));
}

void PgConnection::drain(network::SocketWaiter& waiter) {
  while (next_result(waiter)) {
  }
}

// What `run` has gathered while its results arrive.
struct PgConnection::RunState {
  PgStatementRows out{};
  std::optional<core::AppError> error{};  // the first failure; the rest is drained
  bool past_cap = false;
  bool stopped_for_cap = false;   // we sent the cancel that ends the statement
  bool server_timed_out = false;  // the server's statement_timeout ended it
  RowSink* sink = nullptr;        // takes the rows instead of `out.rows`
  std::optional<PgRowFeed> feed{};  // hands them to `sink`
};

PgStatementRows PgConnection::run(std::string_view sql, std::size_t cap, bool stop_early,
                                  network::SocketWaiter& waiter, RowSink* sink) {
  send_statement(sql, waiter);
  RunState state{.sink = sink};
  if (sink != nullptr) state.feed.emplace(*sink, citext_type_);
  while (PgResult result = next_result(waiter)) take_result(result.get(), cap, stop_early, state, waiter);
  if (PQstatus(conn_) != CONNECTION_OK) broken_ = true;
  if (state.server_timed_out) throw PgInterrupted{.why = PgStop::kTimedOut};
  if (state.error) throw *state.error;
  return std::move(state.out);
}

namespace {

constexpr std::string_view kCappedReadCursor = "quorvel_capped_read";

// Reads a plain query through a cursor in a transaction of its own, fetching
// one row past the cap, so that the server computes no more rows than that
// (a cancel sent at the cap lands only after the server has run far ahead).
// A truncated read is rolled back, as the statement cancelled at the cap
// was: whatever its functions wrote for the rows read is undone, and a read
// that ends below the cap commits as a statement of its own would. None
// when no cursor can hold the query. A connection stopped here stays inside
// the transaction and is not lent again.
std::optional<PgStatementRows> read_through_cursor(PgConnection& conn, std::string_view statement,
                                                   network::SocketWaiter& waiter) {
  if (!declare_cursor(conn, kCappedReadCursor, statement, waiter)) return std::nullopt;
  try {
    PgStatementRows rows =
        conn.run(cursor_fetch(kCappedReadCursor, network::kRowCap + 1, statement), network::kRowCap, false, waiter);
    conn.exec(rows.truncated ? "ROLLBACK" : "COMMIT", waiter);
    return rows;
  } catch (const core::AppError&) {
    conn.try_exec("ROLLBACK", waiter);
    throw;
  }
}

}  // namespace

PgStatementRows run_capped(PgConnection& conn, std::string_view statement, network::SocketWaiter& waiter) {
  if (can_read_through_cursor(conn, statement)) {
    if (std::optional<PgStatementRows> rows = read_through_cursor(conn, statement, waiter)) return std::move(*rows);
  }
  // SHOW, whose few rows need no stop, and a read no cursor can hold are
  // cancelled at the cap instead.
  const bool stop_early = network::is_plain_read(statement, EngineKind::kPostgres, false) && PQtransactionStatus(conn.raw()) == PQTRANS_IDLE;
  return conn.run(statement, network::kRowCap, stop_early, waiter);
}

bool pg_session_still_read_only(PgConnection& conn, network::SocketWaiter& waiter) {
  try {
    const std::vector<PgResult> results = conn.fetch("SHOW default_transaction_read_only", {}, waiter);
    return !results.empty() && PQntuples(results.front().get()) == 1 &&
           std::string_view(PQgetvalue(results.front().get(), 0, 0)) == "on";
  } catch (const core::AppError&) {
    // A session that cannot say is not trusted to be read-only.
    return false;
  }
}

void PgConnection::send_statement(std::string_view sql, network::SocketWaiter& waiter) {
  const std::string text(sql);
  if (PQsendQueryParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) connection_failed();
  PQsetSingleRowMode(conn_);
  send_and_flush(waiter);
}

void PgConnection::take_result(PGresult* result, std::size_t cap, bool stop_early, RunState& state,
                               network::SocketWaiter& waiter) {
  switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE:
      take_row(result, cap, stop_early, state);
      break;
    case PGRES_TUPLES_OK:
      take_columns(result, state);
      break;
    case PGRES_COMMAND_OK:
      state.out.affected += parse_count(PQcmdTuples(result));
      break;
    case PGRES_EMPTY_QUERY:
      break;
    case PGRES_COPY_IN:
      PQputCopyEnd(conn_, "COPY from the client is not supported here");
      send_and_flush(waiter);
      break;
    case PGRES_COPY_OUT:
      skip_copy_out(waiter);
      break;
    default:
      take_failure(result, state, waiter);
      break;
  }
}

void PgConnection::take_columns(const PGresult* result, RunState& state) {
  PgStatementRows& out = state.out;
  if (out.has_row_set) return;
  out.has_row_set = true;
  const int count = PQnfields(result);
  for (int i = 0; i < count; ++i) {
    out.columns.emplace_back(PQfname(result, i));
    out.types.push_back(PQftype(result, i));
  }
  if (state.sink != nullptr) state.sink->on_columns(out.columns);
}

void PgConnection::take_row(const PGresult* result, std::size_t cap, bool stop_early, RunState& state) {
  if (state.error || state.past_cap) return;
  take_columns(result, state);
  if (state.feed) {
    state.feed->feed(result, 0);
    return;
  }
  if (state.out.rows.size() < cap) {
    state.out.rows.push_back(pg_result_row_to_json(result, 0, citext_type_));
    return;
  }
  state.out.truncated = true;
  state.past_cap = true;
  // The rest of the rows is not wanted: stop the statement on the server
  // rather than carry them over the wire.
  if (stop_early) {
    send_cancel();
    state.stopped_for_cap = true;
  }
}

void PgConnection::take_failure(const PGresult* result, RunState& state, const network::SocketWaiter& waiter) {
  const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (sqlstate != nullptr && std::strcmp(sqlstate, "57014") == 0) {
    // The cancel we sent past the cap ends the statement with 57014.
    if (state.stopped_for_cap) return;
    // So does the server's statement_timeout, set to the run's length: it
    // started after our deadline did, so once it fires the deadline has
    // passed too. Only a cancel from elsewhere comes earlier.
    if (waiter.expired()) {
      state.server_timed_out = true;
      return;
    }
  }
  if (!state.error) state.error = pg_result_error(result);
}

void PgConnection::skip_copy_out(network::SocketWaiter& waiter) {
  for (;;) {
    char* buffer = nullptr;
    const int got = PQgetCopyData(conn_, &buffer, 1);
    if (buffer != nullptr) PQfreemem(buffer);
    if (got == -1) return;
    if (got == -2) connection_failed();
    if (got == 0) {
      const network::WaitOutcome outcome = waiter.wait(PQsocket(conn_), true, false);
      if (outcome != network::WaitOutcome::kReady) interrupted(outcome);
      if (PQconsumeInput(conn_) == 0) connection_failed();
    }
  }
}

void PgConnection::exec(std::string_view sql, network::SocketWaiter& waiter) {
  const std::string text(sql);
  if (PQsendQuery(conn_, text.c_str()) == 0) connection_failed();
  send_and_flush(waiter);
  std::optional<core::AppError> error;
  while (PgResult result = next_result(waiter)) {
    const ExecStatusType status = PQresultStatus(result.get());
    if ((status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR || status == PGRES_BAD_RESPONSE) && !error) {
      error = pg_result_error(result.get());
    }
  }
  if (error) throw *error;
}

void PgConnection::copy_in(std::string_view copy_sql, std::string_view data, network::SocketWaiter& waiter) {
  const std::string text(copy_sql);
  if (PQsendQueryParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) connection_failed();
  send_and_flush(waiter);
  std::optional<core::AppError> error;
  while (PgResult result = next_result(waiter)) {
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COPY_IN) {
      // The data goes in pieces, each sent before the next is given, so
      // libpq's output buffer holds one piece rather than a second copy of
      // a batch that may be a field of many megabytes. In non-blocking mode
      // a full output buffer refuses a piece (0) until some of it has gone.
      for (std::string_view rest = data; !rest.empty();) {
        const std::string_view piece = rest.substr(0, kCopyPieceBytes);
        for (;;) {
          const int put = PQputCopyData(conn_, piece.data(), static_cast<int>(piece.size()));
          if (put < 0) connection_failed();
          if (put > 0) break;
          send_and_flush(waiter);
        }
        rest.remove_prefix(piece.size());
        send_and_flush(waiter);
      }
      for (;;) {
        const int ended = PQputCopyEnd(conn_, nullptr);
        if (ended < 0) connection_failed();
        if (ended > 0) break;
        send_and_flush(waiter);
      }
      send_and_flush(waiter);
    } else if (status != PGRES_COMMAND_OK && !error) {
      error = pg_result_error(result.get());
    }
  }
  if (error) throw *error;
}

bool PgConnection::try_exec(std::string_view sql, network::SocketWaiter& waiter) {
  try {
    exec(sql, waiter);
    return true;
  } catch (const core::AppError&) {
    // The server's refusal is the answer this call reports.
    return false;
  }
}

std::vector<PgResult> PgConnection::fetch(std::string_view sql, const std::vector<std::string>& params,
                                          network::SocketWaiter& waiter) {
  const std::string text(sql);
  const std::vector<const char*> values = c_strings(params);
  if (PQsendQueryParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr,
                        nullptr, 0) == 0) {
    connection_failed();
  }
  send_and_flush(waiter);
  return fetched_results(waiter);
}

std::vector<PgResult> PgConnection::fetched_results(network::SocketWaiter& waiter) {
  std::vector<PgResult> results;
  std::optional<core::AppError> error;
  while (PgResult result = next_result(waiter)) {
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK) {
      results.push_back(std::move(result));
    } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && !error) {
      error = pg_result_error(result.get());
    }
  }
  if (error) throw *error;
  return results;
}

std::vector<PgResult> PgConnection::fetch_kept(std::string_view sql, const std::vector<std::string>& params,
                                               network::SocketWaiter& waiter) {
  // Catalog texts are a few dozen; the bound only guards against a caller
  // that builds its texts.
  constexpr std::size_t kMostKept = 100;
  // The server's codes for a statement name it does not know, and for one
  // it holds already (our sessions sharing server sessions behind a pooler).
  constexpr std::string_view kUnknownStatement = "26000";
  constexpr std::string_view kStatementExists = "42P05";
  const std::string text(sql);
  auto kept = kept_statements_.find(text);
  if (kept == kept_statements_.end()) {
    if (!keeps_statements_ || kept_statements_.size() >= kMostKept) return fetch(sql, params, waiter);
    const std::string name = "quorvel_catalog_" + std::to_string(kept_statements_.size() + 1);
    if (PQsendPrepare(conn_, name.c_str(), text.c_str(), static_cast<int>(params.size()), nullptr) == 0) {
      connection_failed();
    }
    send_and_flush(waiter);
    try {
      fetched_results(waiter);
    } catch (const core::AppError& refused) {
      if (refused.server_code().state != kStatementExists) throw;
      keeps_statements_ = false;
      return fetch(sql, params, waiter);
    }
    kept = kept_statements_.emplace(text, name).first;
  }
  const std::vector<const char*> values = c_strings(params);
  if (PQsendQueryPrepared(conn_, kept->second.c_str(), static_cast<int>(params.size()), values.data(), nullptr,
                          nullptr, 0) == 0) {
    connection_failed();
  }
  send_and_flush(waiter);
  try {
    return fetched_results(waiter);
  } catch (const core::AppError& failed) {
    if (failed.server_code().state != kUnknownStatement) throw;
  }
  kept_statements_.clear();
  keeps_statements_ = false;
  return fetch(sql, params, waiter);
}

void PgConnection::enter_pipeline() {
  if (PQenterPipelineMode(conn_) == 0) connection_failed();
}

void PgConnection::queue_query(std::string_view sql, network::SocketWaiter& waiter) {
  const std::string text(sql);
  if (PQsendQueryParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) connection_failed();
  if (PQpipelineSync(conn_) == 0) connection_failed();
  send_and_flush(waiter);
}

PgResult PgConnection::queued_result(network::SocketWaiter& waiter) {
  PgResult rows;
  std::optional<core::AppError> error;
  // A statement's results end with a null, and its sync point follows.
  while (PgResult result = next_result(waiter)) {
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK) {
      rows = std::move(result);
    } else if (status != PGRES_COMMAND_OK && !error) {
      error = pg_result_error(result.get());
    }
  }
  const PgResult sync = next_result(waiter);
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) {
    // The connection was lost: what is queued will never answer.
    broken_ = true;
    if (error) throw *error;
    connection_failed();
  }
  if (error) throw *error;
  if (!rows) throw core::AppError::query("The server sent no rows for a queued statement");
  return rows;
}

void PgConnection::leave_pipeline() noexcept {
  if (PQexitPipelineMode(conn_) == 0) broken_ = true;
}

Oid PgConnection::find_citext_type(network::SocketWaiter& waiter) {
  try {
    const PgStatementRows found =
        run("SELECT oid::int8 FROM pg_catalog.pg_type WHERE typname = 'citext' ORDER BY oid LIMIT 1", 1, false, waiter);
    if (found.rows.empty() || found.rows[0].empty()) return 0;
    return static_cast<Oid>(std::strtoul(found.rows[0][0].text.c_str(), nullptr, 10));
  } catch (const PgInterrupted&) {
    throw core::AppError::connection("timed out while connecting to the PostgreSQL server");
  } catch (const core::AppError&) {
    // Only citext cells depend on it; they then show as other unknown types.
    return 0;
  }
}

bool PgConnection::is_alive(const core::Deadline& deadline) {
  if (broken_ || PQstatus(conn_) != CONNECTION_OK) return false;
  network::SocketWaiter waiter(deadline, nullptr);
  try {
    exec("", waiter);
    return true;
  } catch (...) {
    // Whatever stopped the round trip, the connection did not answer.
    return false;
  }
}

}  // namespace quorvel::db::postgres
