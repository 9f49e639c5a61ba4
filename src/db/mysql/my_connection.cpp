/*
 * Drives one MySQL or MariaDB session, mostly through the client library's non-blocking calls, so
 * that a deadline or a cancellation can end a wait on the server. Those calls pass through one
 * loop that sleeps on the socket; when the wait is given up, the statement is killed over a second
 * connection, the socket is cut and MyInterrupted is thrown. From then on `broken_` marks the
 * session as unusable, as does an error numbered 2000 or higher in the shared failure helpers.
 * Above that loop sit the text path, the buffered prepared path, the counting path and the
 * streaming path. A connection must be opened before use, and rows still in flight have to be read
 * off before the next statement can be sent.
 */
#include "db/mysql/my_connection.hpp"

#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

#include "core/app_error.hpp"
#include "db/mysql/my_values.hpp"
#include "db/network/session_run.hpp"
#include "db/network/trust_store.hpp"
#include "db/sql/statement_frame.hpp"

namespace quorvel::db::mysql {
namespace {

// Names a file of certificate authorities that verifying connections trust
// instead of the system's store (the library itself reads no variable).
constexpr const char* kTlsAuthoritiesVariable = "QUORVEL_MYSQL_SSL_CA";

// MariaDB's extended metadata (sent to clients that ask, as Connector/C
// does) names the format of a JSON column's values; MySQL has a type code
// of its own for them instead.
bool has_json_format(const MYSQL_FIELD& field) {
  MARIADB_CONST_STRING format{};
  // The format arrives as a pointer with a length, so both are used for the comparison. A field
  // without the attribute leaves the zeroed `format` null and counts as not JSON.
  return mariadb_field_attr(&format, &field, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.str != nullptr &&
         std::string_view(format.str, format.length) == "json";
}

// Copies the metadata into owned strings and numbers, so the columns stay valid after the result
// is freed. A null result gives an empty list.
std::vector<MyColumn> columns_of(MYSQL_RES* result) {
  std::vector<MyColumn> columns;
  if (result == nullptr) return columns;
  const unsigned int count = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  columns.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    columns.push_back(MyColumn{.name = std::string(fields[i].name, fields[i].name_length),
                               .type = fields[i].type,
                               .flags = fields[i].flags,
                               .charset = fields[i].charsetnr,
                               .json_format = has_json_format(fields[i])});
  }
  return columns;
}

// The row's memory belongs to the library and is reused by the next fetch, so each value is
// copied. Lengths are taken from the library because a value may contain zero bytes. A null
// pointer is SQL NULL and becomes an empty cell, which differs from a cell holding an empty
// string.
MyTextRow copy_row(MYSQL_ROW row, const unsigned long* lengths, std::size_t width) {
  MyTextRow out;
  out.reserve(width);
  for (std::size_t i = 0; i < width; ++i) {
    if (row[i] == nullptr) {
      out.emplace_back();
    } else {
      out.emplace_back(std::string(row[i], lengths[i]));
    }
  }
  return out;
}


// Frees with the blocking call, which suits its uses here: stored results and bare metadata, with
// no rows left on the wire. A result read row by row in `run` is freed through `drive` instead.
struct ResultFreer {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

// Output buffers that receive every value of a stored statement result as
// text, each sized for the longest value the server reported (at least 64
// bytes); a longer value is read on its own.
struct TextOutputs {
  // The binds point into the sibling vectors, which get their full size first and must not grow
  // afterwards. Copying the struct would leave the copy's binds pointing at the original's
  // buffers.
  TextOutputs(const MYSQL_FIELD* fields, std::size_t width)
      : binds(width), buffers(width), lengths(width), nulls(width), truncations(width) {
    for (std::size_t i = 0; i < width; ++i) {
      // A longest value of 10 bytes gives a buffer of 65, one of 200 bytes gives 201. A length
      // reported too small loses no data, it costs a second read of that value.
      buffers[i].resize(std::max<unsigned long>(fields[i].max_length, 64) + 1);
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = buffers[i].data();
      binds[i].buffer_length = buffers[i].size();
      binds[i].length = &lengths[i];
      binds[i].is_null = &nulls[i];
      binds[i].error = &truncations[i];
    }
  }
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> buffers;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> truncations;
};

// The server's own statement time-out (MariaDB's max_statement_time, 1969;
// MySQL's MAX_EXECUTION_TIME, 3024) is set to the run's length, so it may
// fire before our deadline does: either way the run timed out.
bool is_server_timeout(unsigned int number) { return number == 1969 || number == 3024; }

// The failure of a statement that the server answered with error `number`
// and SQLSTATE `state`; both travel as the error's server code.
std::exception_ptr server_failure(unsigned int number, const char* state, const char* text) {
  // A time-out fired by the server takes the same form as one fired by our own deadline, so
  // callers handle one kind. The session is not marked broken for it, since the server ended the
  // statement and not the connection.
  if (is_server_timeout(number)) return std::make_exception_ptr(MyInterrupted{.why = MyStop::kTimedOut});
  return std::make_exception_ptr(
      core::AppError::query(text).with_server_code({.state = state == nullptr ? "" : state, .number = number}));
}

}  // namespace

// Serves both the main connection and the one that carries KILL QUERY, so the two reach the server
// over the same protocol with the same TLS settings. It has to run before the connect call, which
// is when the library applies these options. A refused setting throws instead of connecting with
// less than was asked for.
void apply_common_options(MYSQL* mysql, const MyConnectOptions& options) {
  const auto set = [mysql](mysql_option option, const void* value, std::string_view what) {
    if (mysql_options(mysql, option, value) != 0) {
      throw core::AppError::connection(fmt::format("The MySQL client library refused the {} setting.", what));
    }
  };
  // "localhost" would otherwise mean the Unix socket: the user named a host.
  const unsigned int tcp = MYSQL_PROTOCOL_TCP;
  set(MYSQL_OPT_PROTOCOL, &tcp, "TCP protocol");
  set(MYSQL_SET_CHARSET_NAME, "utf8mb4", "character set");
  const my_bool on = 1;
  const my_bool off = 0;
  switch (options.tls) {
    case MyTls::kDisabled:
      break;
    // Encryption is demanded while certificate checking is switched off explicitly, so the outcome
    // does not depend on the library's default.
    case MyTls::kRequired:
      set(MYSQL_OPT_SSL_ENFORCE, &on, "TLS");
      set(MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off, "TLS verification");
      break;
    case MyTls::kVerifyCa:
    case MyTls::kVerifyIdentity: {
      // Without authorities to trust the library checks the host name
      // alone; it is given the system's store, or the file the override names.
      const char* named = std::getenv(kTlsAuthoritiesVariable);
      // A variable that is set but empty counts as unset, and the system's store is used.
      const std::string authorities = named != nullptr && *named != '\0' ? named : network::system_trust_store_file();
      set(MYSQL_OPT_SSL_ENFORCE, &on, "TLS");
      set(MYSQL_OPT_SSL_CA, authorities.c_str(), "TLS certificate authorities");
      set(MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on, "TLS verification");
      break;
    }
  }
}

// Takes over `mysql`, which the destructor closes.
MyConnection::MyConnection(MYSQL* mysql, MyConnectOptions options) : mysql_(mysql), options_(std::move(options)) {}

MyConnection::~MyConnection() {
  if (mysql_ == nullptr) return;
  // A connection abandoned mid-statement must not block its closing: cut
  // the socket so the goodbye message fails at once.
  if (broken_) {
    const my_socket fd = mysql_get_socket(mysql_);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  // The shared statement belongs to this session, so it must go before `mysql_close`. Left to
  // ordinary member destruction, it would be released after the session was already freed.
  direct_stmt_.reset();
  mysql_close(mysql_);
}

// Runs one `_start`/`_cont` pair to its end. Zero means the call has finished; any other status is
// a set of MYSQL_WAIT bits naming what the library waits for. The call's own result lands in a
// variable captured by both lambdas, so the caller must check that variable after `drive` returns.
template <typename Start, typename Cont>
void MyConnection::drive(Start start, Cont cont, network::SocketWaiter& waiter) {
  int status = start();
  while (status != 0) {
    // The library may have a timer of its own for this step, in milliseconds; -1 tells the waiter
    // that there is none.
    const int extra = (status & MYSQL_WAIT_TIMEOUT) != 0 ? static_cast<int>(mysql_get_timeout_value_ms(mysql_)) : -1;
    const network::WaitOutcome outcome = waiter.wait(mysql_get_socket(mysql_), (status & MYSQL_WAIT_READ) != 0,
                                                  (status & MYSQL_WAIT_WRITE) != 0, extra);
    int ready = 0;
    if (outcome == network::WaitOutcome::kReady) {
      // Every socket event that was waited for is reported as having happened. A status of READ
      // with TIMEOUT thus yields READ, and the timeout bit is left out because that timer did not
      // run out.
      ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    } else if (waiter.limited_by_extra()) {
      // The library's own timer ran out, not the run's deadline. The library is told so and
      // decides for itself whether the call fails.
      ready = MYSQL_WAIT_TIMEOUT;
    } else {
      // Throws, so `cont` is not called again for this statement.
      interrupted(outcome);
    }
    status = cont(ready);
  }
}

std::unique_ptr<MyConnection> MyConnection::open(const MyConnectOptions& options, const core::Deadline& deadline) {
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) throw core::AppError::connection("out of memory while connecting");
  // Ownership is taken before anything below can throw, so a failed option or connect still closes
  // the handle.
  std::unique_ptr<MyConnection> owner(new MyConnection(mysql, options));
  // The `_start` and `_cont` calls need this option, so it is set before the first of them.
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  apply_common_options(mysql, options);
  network::SocketWaiter waiter(deadline, nullptr);
  MYSQL* connected = nullptr;
  // A null database connects without choosing one.
  const char* database = options.database.empty() ? nullptr : options.database.c_str();
  try {
    // CLIENT_MULTI_RESULTS lets procedures return row sets; multi-statement
    // texts stay refused.
    owner->drive(
        [&] {
          return mysql_real_connect_start(&connected, mysql, options.host.c_str(), options.user.c_str(),
                                          options.password.c_str(), database, options.port, nullptr,
                                          CLIENT_MULTI_RESULTS);
        },
        [&](int ready) { return mysql_real_connect_cont(&connected, mysql, ready); }, waiter);
  } catch (const MyInterrupted&) {
    // No cancel token is given to this waiter, so an interruption here is a time-out and is
    // reported as a connection failure. The owner is destroyed on the way out and closes the
    // half-open handle.
    throw core::AppError::connection("timed out while connecting to the MySQL server");
  }
  if (connected == nullptr) {
    const std::string text = mysql_error(mysql);
    throw core::AppError::connection(text).with_server_code(
        {.state = mysql_sqlstate(mysql), .number = mysql_errno(mysql)});
  }
  return owner;
}

// Ends the current wait for good and does not return. The kill goes first because cutting the
// socket alone may leave the server working on the statement. An outcome other than kCancelled is
// reported as a time-out.
void MyConnection::interrupted(network::WaitOutcome outcome) {
  send_kill();
  broken_ = true;
  // Nothing more is read from this connection: with its socket cut, the
  // clean-up of a half-read statement cannot wait on the server.
  const my_socket fd = mysql_get_socket(mysql_);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  throw MyInterrupted{.why = outcome == network::WaitOutcome::kCancelled ? MyStop::kCancelled : MyStop::kTimedOut};
}

// Turns the session's last error into an exception and does not return. It must be called directly
// after the failing call, before another library call replaces the stored error. Error 1146, an
// unknown table, leaves the session usable, while 2013, a lost connection, marks it broken.
void MyConnection::failed() {
  const unsigned int number = mysql_errno(mysql_);
  // Client-side errors (2000 and up) mean the connection itself is gone.
  if (number >= 2000) broken_ = true;
  std::rethrow_exception(server_failure(number, mysql_sqlstate(mysql_), mysql_error(mysql_)));
}

// Asks the server to stop the running statement, over a second connection because this one is busy
// with that statement. KILL QUERY ends the statement and leaves the session open. The result is
// ignored, so callers must not assume that the statement has stopped.
void MyConnection::send_kill() {
  const unsigned long id = mysql_thread_id(mysql_);
  // Zero means the handshake has not finished, so there is no server thread to stop.
  if (id == 0) return;
  MYSQL* killer = mysql_init(nullptr);
  if (killer == nullptr) return;
  apply_common_options(killer, options_);
  // These calls block and do not consult the caller's waiter. Separate five-second limits on
  // connecting, reading and writing bound them, so a kill can outlast the run's deadline.
  const unsigned int seconds = 5;
  mysql_options(killer, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  mysql_options(killer, MYSQL_OPT_READ_TIMEOUT, &seconds);
  mysql_options(killer, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  if (mysql_real_connect(killer, options_.host.c_str(), options_.user.c_str(), options_.password.c_str(), nullptr,
                         options_.port, nullptr, 0) != nullptr) {
    const std::string statement = fmt::format("KILL QUERY {}", id);
    mysql_real_query(killer, statement.data(), statement.size());
  }
  mysql_close(killer);
}

// Sends `sql` as text and reads its results row by row without buffering them in the library.
// Without a sink, up to `cap` rows are kept, as JSON or as text, and the cap is shared by all row
// sets of the statement. With a sink, the first row set goes there uncapped. Errors met while
// reading rows are held in `failure` and thrown at the end.
MyRows MyConnection::run(std::string_view sql, std::size_t cap, bool stop_early, network::SocketWaiter& waiter,
                         bool as_json, RowSink* sink) {
  int error = 0;
  drive([&] { return mysql_real_query_start(&error, mysql_, sql.data(), sql.size()); },
        [&](int ready) { return mysql_real_query_cont(&error, mysql_, ready); }, waiter);
  if (error != 0) failed();
  MyRows out;
  bool killed_for_cap = false;
  std::exception_ptr failure;
  // The sink's kind is settled once here. One that also accepts typed cells is given those, which
  // avoids building JSON for each row.
  ValueRowSink* const value_sink = sink != nullptr ? dynamic_cast<ValueRowSink*>(sink) : nullptr;
  // Reused from row to row; each cell views the row's own buffer.
  std::vector<ValueCell> value_cells;
  for (;;) {
    // One pass handles one result. A field count above zero announces a row set; zero means the
    // statement reported a count of changed rows.
    if (mysql_field_count(mysql_) > 0) {
      MYSQL_RES* result = mysql_use_result(mysql_);
      if (result == nullptr) failed();
      RowSink* row_sink = out.has_row_set ? nullptr : sink;
      if (!out.has_row_set) {
        out.has_row_set = true;
        out.columns = columns_of(result);
        if (row_sink != nullptr) {
          std::vector<std::string> names;
          for (const MyColumn& column : out.columns) names.push_back(column.name);
          try {
            row_sink->on_columns(names);
          } catch (...) {
            // The exception is kept, not thrown, because the server is already sending rows that
            // have to be read off first.
            failure = std::current_exception();
          }
        }
      }
      const std::size_t width = mysql_num_fields(result);
      for (;;) {
        MYSQL_ROW row = nullptr;
        drive([&] { return mysql_fetch_row_start(&row, result); },
              [&](int ready) { return mysql_fetch_row_cont(&row, result, ready); }, waiter);
        // A null row means either the end or an error, and the error number tells them apart.
        // Error 1317, an interrupted query, is the expected answer to our own kill at the cap and
        // counts as a normal end; without such a kill it is a failure. A failure already recorded
        // is kept, since it came first.
        if (row == nullptr) {
          const unsigned int number = mysql_errno(mysql_);
          if (number != 0 && !(killed_for_cap && number == 1317) && !failure) {
            failure = server_failure(number, mysql_sqlstate(mysql_), mysql_error(mysql_));
            if (number >= 2000) broken_ = true;
          }
          break;
        }
        if (row_sink != nullptr) {
          // Once the sink has failed the rest is read past, so that the
          // result is freed and the connection stays usable.
          if (failure) continue;
          try {
            if (value_sink != nullptr) {
              my_row_to_value_cells(value_cells, out.columns, row, mysql_fetch_lengths(result), width);
              value_sink->on_value_row(value_cells);
            } else {
              row_sink->on_row(my_row_to_json(out.columns, row, mysql_fetch_lengths(result), width));
            }
          } catch (...) {
            failure = std::current_exception();
          }
          continue;
        }
        // Rows beyond the cap are still read, because the session accepts no new statement while
        // they are pending.
        if (out.truncated) continue;
        // The cap is tested before the row is stored. With a cap of 2, exactly two rows leave
        // `truncated` false; a third sets it and is dropped. A cap of 0 keeps no rows at all.
        if (out.rows.size() + out.json_rows.size() >= cap) {
          out.truncated = true;
          // Killing the statement saves reading a long remainder. Without `stop_early` the
          // statement runs to its end, which matters when it does more than read. The `truncated`
          // test above ensures that one kill at most is sent.
          if (stop_early) {
            send_kill();
            killed_for_cap = true;
          }
          continue;
        }
        if (as_json) {
          out.json_rows.push_back(my_row_to_json(out.columns, row, mysql_fetch_lengths(result), width));
        } else {
          out.rows.push_back(copy_row(row, mysql_fetch_lengths(result), width));
        }
      }
      // Freeing an unbuffered result may have to read from the socket, so it waits under the same
      // deadline as the fetches.
      drive([&] { return mysql_free_result_start(result); },
            [&](int ready) { return mysql_free_result_cont(result, ready); }, waiter);
    } else {
      const my_ulonglong changed = mysql_affected_rows(mysql_);
      // The library reports "no count" as -1, which in this unsigned type is the largest value.
      // Adding it would push the total to its limit.
      if (changed != static_cast<my_ulonglong>(-1)) out.affected = saturating_add(out.affected, changed);
    }
    if (failure || broken_ || !mysql_more_results(mysql_)) break;
    int next = 0;
    drive([&] { return mysql_next_result_start(&next, mysql_); },
          [&](int ready) { return mysql_next_result_cont(&next, mysql_, ready); }, waiter);
    // Zero means another result is ready, a negative value that there is none, and a positive one
    // an error. The kill sent at the cap can take effect this late, after the last row was read,
    // so 1317 is accepted here too.
    if (next > 0) {
      const unsigned int number = mysql_errno(mysql_);
      if (!(killed_for_cap && number == 1317)) {
        failure = server_failure(number, mysql_sqlstate(mysql_), mysql_error(mysql_));
      }
      break;
    }
    if (next < 0) break;
  }
  if (failure) std::rethrow_exception(failure);
  return out;
}

// A cap of 0 keeps no rows, yet results are still read off, so the session is ready for the next
// statement. Errors are thrown as from `run`.
void MyConnection::exec(std::string_view sql, network::SocketWaiter& waiter) {
  run(sql, 0, false, waiter);
}

MyRows run_capped(MyConnection& conn, std::string_view statement, network::SocketWaiter& waiter) {
  // Early stopping is tied to `is_plain_read`: a kill would cut short the effects of a statement
  // that does more than read.
  return conn.run(statement, network::kRowCap, network::is_plain_read(statement, EngineKind::kMySql, true), waiter);
}

// Asks the server instead of trusting remembered state. The variable goes by two names: MySQL 8
// dropped `tx_read_only`, while older servers lack `transaction_read_only`. A failure of the first
// is remembered on the connection, so later calls send one query instead of two.
bool my_session_still_read_only(MyConnection& conn, network::SocketWaiter& waiter) {
  const auto is_on = [&](std::string_view sql) {
    const MyRows rows = conn.run(sql, 1, false, waiter, false);
    // The answer must be exactly "1". A "0", a NULL or an empty result all count as not read-only.
    return !rows.rows.empty() && !rows.rows.front().empty() && rows.rows.front().front() == "1";
  };
  if (!conn.lacks_tx_read_only) {
    try {
      return is_on("SELECT @@session.tx_read_only");
    } catch (const core::AppError&) {
      conn.lacks_tx_read_only = true;
    }
  }
  try {
    return is_on("SELECT @@session.transaction_read_only");
  } catch (const core::AppError&) {
    // A session that cannot say is not trusted to be read-only.
    return false;
  }
}

// Suits statements whose refusal is acceptable. A lost connection also comes back as false, with
// `broken_` set, so false does not prove that the session is still usable.
bool MyConnection::try_exec(std::string_view sql, network::SocketWaiter& waiter) {
  try {
    exec(sql, waiter);
    return true;
  } catch (const core::AppError&) {
    // The server's refusal is the answer this call reports.
    return false;
  }
}

// Sends the text as it is and stores the whole result in memory, with no cap. `fetch` falls back
// to it for statements that the server cannot prepare.
MyRows MyConnection::fetch_text(std::string_view sql, network::SocketWaiter& waiter) {
  int error = 0;
  drive([&] { return mysql_real_query_start(&error, mysql_, sql.data(), sql.size()); },
        [&](int ready) { return mysql_real_query_cont(&error, mysql_, ready); }, waiter);
  if (error != 0) failed();
  MyRows out;
  // No fields means no row set, and `has_row_set` stays false.
  if (mysql_field_count(mysql_) == 0) return out;
  MYSQL_RES* stored = nullptr;
  drive([&] { return mysql_store_result_start(&stored, mysql_); },
        [&](int ready) { return mysql_store_result_cont(&stored, mysql_, ready); }, waiter);
  const ResultHandle result(stored);
  // Fields were announced, so a missing result is an error and not an empty set.
  if (!result) failed();
  out.has_row_set = true;
  out.columns = columns_of(result.get());
  const std::size_t width = out.columns.size();
  // The rows are already in memory, so this fetch needs no waiting loop.
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    out.rows.push_back(copy_row(row, mysql_fetch_lengths(result.get()), width));
  }
  return out;
}

// The counterpart of `failed` for errors stored on a statement handle, with the same rule for
// numbers from 2000 up. It does not return.
void MyConnection::statement_failed(MYSQL_STMT* stmt) {
  const unsigned int number = mysql_stmt_errno(stmt);
  if (number >= 2000) broken_ = true;
  std::rethrow_exception(server_failure(number, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)));
}

// Reports failure as false instead of throwing, so that callers can look for kUnsupportedPrepared
// and take another path. The error stays on `stmt` until then.
bool MyConnection::prepare(MYSQL_STMT* stmt, std::string_view sql, network::SocketWaiter& waiter) {
  int error = 0;
  drive([&] { return mysql_stmt_prepare_start(&error, stmt, sql.data(), sql.size()); },
        [&](int ready) { return mysql_stmt_prepare_cont(&error, stmt, ready); }, waiter);
  return error == 0;
}

MyRows MyConnection::fetch(std::string_view sql, const std::vector<std::string>& params, network::SocketWaiter& waiter) {
  const StatementHandle stmt(mysql_stmt_init(mysql_));
  if (!stmt) failed();
  if (!prepare(stmt.get(), sql, waiter)) {
    // The fallback has no place for bound values, so with parameters the refusal is thrown.
    if (mysql_stmt_errno(stmt.get()) == kUnsupportedPrepared && params.empty()) return fetch_text(sql, waiter);
    statement_failed(stmt.get());
  }
  // The binds point into `params` and `input_lengths`, which therefore must stay alive and unmoved
  // until the execute has finished.
  std::vector<MYSQL_BIND> inputs(params.size());
  std::vector<unsigned long> input_lengths(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    input_lengths[i] = params[i].size();
    inputs[i].buffer_type = MYSQL_TYPE_STRING;
    // The library takes a non-const pointer for inputs and outputs alike; an input buffer is only
    // read.
    inputs[i].buffer = const_cast<char*>(params[i].data());
    inputs[i].buffer_length = params[i].size();
    inputs[i].length = &input_lengths[i];
  }
  if (!params.empty() && mysql_stmt_bind_param(stmt.get(), inputs.data()) != 0) statement_failed(stmt.get());
  const my_bool update_max = 1;
  // Has to be set before the result is stored, because the longest value of each column is
  // measured then. `TextOutputs` sizes its buffers from it.
  mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  int error = 0;
  drive([&] { return mysql_stmt_execute_start(&error, stmt.get()); },
        [&](int ready) { return mysql_stmt_execute_cont(&error, stmt.get(), ready); }, waiter);
  if (error != 0) statement_failed(stmt.get());
  return read_statement_rows(stmt.get(), waiter);
}

MyRows MyConnection::read_statement_rows(MYSQL_STMT* stmt, network::SocketWaiter& waiter) {
  MyRows out;
  const ResultHandle meta(mysql_stmt_result_metadata(stmt));
  // A statement that yields no rows has no metadata, and the empty outcome says so through
  // `has_row_set`.
  if (!meta) return out;
  int error = 0;
  drive([&] { return mysql_stmt_store_result_start(&error, stmt); },
        [&](int ready) { return mysql_stmt_store_result_cont(&error, stmt, ready); }, waiter);
  if (error != 0) statement_failed(stmt);
  out.has_row_set = true;
  out.columns = columns_of(meta.get());
  const std::size_t width = out.columns.size();
  // The order matters: storing the result measures the columns, the buffers are sized from that,
  // and only then can they be bound.
  TextOutputs outputs(mysql_fetch_fields(meta.get()), width);
  if (width > 0 && mysql_stmt_bind_result(stmt, outputs.binds.data()) != 0) statement_failed(stmt);
  for (;;) {
    // Besides success, 1 is an error and MYSQL_NO_DATA the end. A fetch that reports truncation
    // continues below, where the lengths show which values did not fit.
    const int fetched = mysql_stmt_fetch(stmt);
    if (fetched == MYSQL_NO_DATA) break;
    if (fetched == 1) statement_failed(stmt);
    MyTextRow row;
    row.reserve(width);
    for (std::size_t i = 0; i < width; ++i) {
      if (outputs.nulls[i] != 0) {
        row.emplace_back();
      } else if (outputs.lengths[i] <= outputs.buffers[i].size()) {
        // The length is the value's full size even when the buffer held less. With a 65-byte
        // buffer, 65 bytes are taken from it, while 66 lead to a separate read.
        row.emplace_back(std::string(outputs.buffers[i].data(), outputs.lengths[i]));
      } else {
        row.emplace_back(read_whole_value(stmt, static_cast<unsigned int>(i), outputs.lengths[i]));
      }
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// Reads one column of the current row again from offset 0, so it must be called before the next
// fetch. `length` is the full size reported by that fetch.
std::string MyConnection::read_whole_value(MYSQL_STMT* stmt, unsigned int column, unsigned long length) {
  std::string whole(length, '\0');
  MYSQL_BIND one{};
  unsigned long one_length = 0;
  one.buffer_type = MYSQL_TYPE_STRING;
  one.buffer = whole.data();
  one.buffer_length = whole.size();
  one.length = &one_length;
  if (mysql_stmt_fetch_column(stmt, &one, column, 0) != 0) statement_failed(stmt);
  whole.resize(std::min<unsigned long>(one_length, whole.size()));
  return whole;
}

// Runs a statement for its counts alone: rows seen up to `cap`, whether there were more, and rows
// changed. An empty optional means that a statement without values cannot be prepared, leaving the
// caller to send it another way. With values the same refusal is thrown.
std::optional<MyPreparedOutcome> MyConnection::execute_prepared(std::string_view sql, std::vector<MYSQL_BIND>& binds,
                                                              std::size_t cap, bool stop_early,
                                                              network::SocketWaiter& waiter) {
  // Statements without values share one handle: reusing it lets the library
  // send the previous statement's close in the same packet as the next one.
  StatementHandle own;
  // The shared handle is created on first use and kept until the connection closes. A statement
  // with values gets `own`, which is released on return.
  if (binds.empty() && !direct_stmt_) direct_stmt_.reset(mysql_stmt_init(mysql_));
  if (!binds.empty()) own.reset(mysql_stmt_init(mysql_));
  const StatementHandle& stmt = binds.empty() ? direct_stmt_ : own;
  if (!stmt) failed();
  int error = 0;
  if (binds.empty()) {
    // Without values the prepare and the execute travel together and the
    // server answers both in one round trip (MariaDB 10.2 and later; the
    // library sends them in turn to other servers). The library has no
    // non-blocking form of this call: `waiter` covers the row reading only,
    // and a cancelled statement is stopped by its owner's KILL QUERY.
    if (mariadb_stmt_execute_direct(stmt.get(), sql.data(), sql.size()) != 0) {
      if (mysql_stmt_errno(stmt.get()) == kUnsupportedPrepared) return std::nullopt;
      statement_failed(stmt.get());
    }
  } else {
    if (!prepare(stmt.get(), sql, waiter)) statement_failed(stmt.get());
    if (mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) statement_failed(stmt.get());
    drive([&] { return mysql_stmt_execute_start(&error, stmt.get()); },
          [&](int ready) { return mysql_stmt_execute_cont(&error, stmt.get(), ready); }, waiter);
    if (error != 0) statement_failed(stmt.get());
  }
  MyPreparedOutcome out;
  // Rows are fetched unbuffered and without output buffers: each is read off
  // the wire and dropped, so a huge result never lands in memory.
  bool killed_for_cap = false;
  // A failed unbuffered fetch leaves its error on the connection, not on the
  // statement.
  const auto error_number = [&] {
    const unsigned int number = mysql_stmt_errno(stmt.get());
    return number != 0 ? number : mysql_errno(mysql_);
  };
  // As in `run`, 1317 counts as a normal end only after our own kill.
  const auto ended_by_cap_kill = [&] { return killed_for_cap && error_number() == 1317; };
  const auto fetch_failed = [&] {
    if (mysql_stmt_errno(stmt.get()) == 0) failed();
    statement_failed(stmt.get());
  };
  for (;;) {
    if (mysql_stmt_field_count(stmt.get()) > 0) {
      for (;;) {
        int fetched = 0;
        drive([&] { return mysql_stmt_fetch_start(&fetched, stmt.get()); },
              [&](int ready) { return mysql_stmt_fetch_cont(&fetched, stmt.get(), ready); }, waiter);
        if (fetched == MYSQL_NO_DATA) break;
        if (fetched == 1) {
          if (ended_by_cap_kill()) break;
          fetch_failed();
        }
        out.saw_row = true;
        // Counting stops at the cap. With a cap of 2, the third row sets `truncated` and `rows`
        // stays at 2.
        if (out.rows < cap) {
          ++out.rows;
          continue;
        }
        out.truncated = true;
        // The flag keeps further rows that arrive before the kill takes effect from sending
        // another one.
        if (stop_early && !killed_for_cap) {
          send_kill();
          killed_for_cap = true;
        }
      }
    } else {
      out.affected = saturating_add(out.affected, mysql_stmt_affected_rows(stmt.get()));
    }
    if (!mysql_stmt_more_results(stmt.get())) break;
    int next = 0;
    drive([&] { return mysql_stmt_next_result_start(&next, stmt.get()); },
          [&](int ready) { return mysql_stmt_next_result_cont(&next, stmt.get(), ready); }, waiter);
    if (next > 0) {
      if (ended_by_cap_kill()) break;
      fetch_failed();
    }
    if (next < 0) break;
  }
  return out;
}

// Sends the first row set to the caller: column names to `sink`, rows to `values`. False means the
// statement cannot be prepared; nothing has reached either sink by then, so the caller can start
// over on another path. An exception from a sink is thrown after the remaining results have been
// read.
bool MyConnection::stream_values(std::string_view sql, RowSink& sink, ValueRowSink& values,
                                 network::SocketWaiter& waiter) {
  const StatementHandle stmt(mysql_stmt_init(mysql_));
  if (!stmt) failed();
  if (!prepare(stmt.get(), sql, waiter)) {
    if (mysql_stmt_errno(stmt.get()) == kUnsupportedPrepared) return false;
    statement_failed(stmt.get());
  }
  int error = 0;
  drive([&] { return mysql_stmt_execute_start(&error, stmt.get()); },
        [&](int ready) { return mysql_stmt_execute_cont(&error, stmt.get(), ready); }, waiter);
  if (error != 0) statement_failed(stmt.get());
  std::exception_ptr failure;
  bool streamed = false;
  for (;;) {
    if (mysql_stmt_field_count(stmt.get()) > 0) {
      if (streamed) {
        // Later row sets are read off and dropped: without output buffers
        // nothing is converted.
        int fetched = 0;
        do {
          drive([&] { return mysql_stmt_fetch_start(&fetched, stmt.get()); },
                [&](int ready) { return mysql_stmt_fetch_cont(&fetched, stmt.get(), ready); }, waiter);
        } while (fetched != MYSQL_NO_DATA && fetched != 1);
        // The earlier sink failure is the one to report, so a later fetch error just ends the
        // reading.
        if (fetched == 1 && failure) break;
        if (fetched == 1) {
          // A failed unbuffered fetch leaves its error on the connection.
          if (mysql_stmt_errno(stmt.get()) == 0) failed();
          statement_failed(stmt.get());
        }
      } else {
        stream_value_rows(stmt.get(), sink, values, waiter, failure);
        streamed = true;
      }
    }
    if (!mysql_stmt_more_results(stmt.get())) break;
    int next = 0;
    drive([&] { return mysql_stmt_next_result_start(&next, stmt.get()); },
          [&](int ready) { return mysql_stmt_next_result_cont(&next, stmt.get(), ready); }, waiter);
    if (next > 0 && !failure) statement_failed(stmt.get());
    if (next != 0) break;
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

// Keeps two kinds of failure apart: an exception raised while handing over names or rows goes into
// `failure` and reading continues, whereas a failed fetch is thrown at once.
void MyConnection::stream_value_rows(MYSQL_STMT* stmt, RowSink& sink, ValueRowSink& values,
                                     network::SocketWaiter& waiter, std::exception_ptr& failure) {
  const ResultHandle meta(mysql_stmt_result_metadata(stmt));
  if (!meta) statement_failed(stmt);
  const std::vector<MyColumn> columns = columns_of(meta.get());
  const std::size_t width = columns.size();
  std::vector<std::string> names;
  for (const MyColumn& column : columns) names.push_back(column.name);
  try {
    sink.on_columns(names);
  } catch (...) {
    failure = std::current_exception();
  }
  // Every value as text but FLOAT, in buffers that a longer value
  // outgrows: such a value is read again whole.
  std::vector<MYSQL_BIND> binds(width);
  std::vector<std::string> buffers(width, std::string(256, '\0'));
  std::vector<unsigned long> lengths(width);
  std::vector<my_bool> nulls(width);
  std::vector<my_bool> truncations(width);
  std::vector<float> floats(width);
  for (std::size_t i = 0; i < width; ++i) {
    // FLOAT is fetched as a native float because its text form may be rounded. Formatting it below
    // gives the shortest text that reads back as the same float, so the float nearest 0.1 becomes
    // "0.1" and not the longer digits of its double value.
    const bool is_float = columns[i].type == MYSQL_TYPE_FLOAT;
    binds[i].buffer_type = is_float ? MYSQL_TYPE_FLOAT : MYSQL_TYPE_STRING;
    binds[i].buffer = is_float ? static_cast<void*>(&floats[i]) : buffers[i].data();
    binds[i].buffer_length = is_float ? sizeof(float) : buffers[i].size();
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
    binds[i].error = &truncations[i];
  }
  if (width > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0) statement_failed(stmt);
  // A failed unbuffered fetch leaves its error on the connection, not on
  // the statement.
  const auto fetch_failed = [&] {
    if (mysql_stmt_errno(stmt) == 0) failed();
    statement_failed(stmt);
  };
  // The cells are views into `buffers` and `texts`, so a sink must copy whatever it wants to keep
  // beyond the call. One string per column keeps earlier cells of a row valid while later ones are
  // filled.
  std::vector<ValueCell> cells(width);
  std::vector<std::string> texts(width);
  std::uint64_t row = 0;
  for (;;) {
    int fetched = 0;
    drive([&] { return mysql_stmt_fetch_start(&fetched, stmt); },
          [&](int ready) { return mysql_stmt_fetch_cont(&fetched, stmt, ready); }, waiter);
    if (fetched == MYSQL_NO_DATA) break;
    if (fetched == 1) fetch_failed();
    // Counted before conversion, so the first row is row 1 in error messages.
    ++row;
    if (failure) continue;
    try {
      for (std::size_t i = 0; i < width; ++i) {
        // NULL is tested first because the buffer may still hold the previous row's bytes.
        if (nulls[i] != 0) {
          cells[i] = ValueCell{};
        } else if (columns[i].type == MYSQL_TYPE_FLOAT) {
          if (!std::isfinite(floats[i])) throw value_read_error(columns[i].name, row, "the float is not a finite number");
          texts[i] = fmt::format("{}", floats[i]);
          cells[i] = ValueCell{.form = ValueForm::kNumber, .text = texts[i]};
        } else {
          std::string_view text(buffers[i].data(), lengths[i]);
          // A 300-byte value overruns the 256-byte buffer and is read again whole into `texts`.
          // The buffer itself is not enlarged, since the bind points at it.
          if (lengths[i] > buffers[i].size()) {
            texts[i] = read_whole_value(stmt, static_cast<unsigned int>(i), lengths[i]);
            text = texts[i];
          }
          cells[i] = ValueCell{.form = my_value_form(columns[i], text), .text = text};
        }
      }
      values.on_value_row(cells);
    } catch (...) {
      failure = std::current_exception();
    }
  }
}

// Answers from flags already received, without a round trip. Autocommit being off counts as
// holding a transaction, because the next statement could open one.
bool MyConnection::holds_transaction() const {
  // Every OK and end-of-rows packet carries the status flags; the driver
  // keeps the last ones.
  unsigned int status = 0;
  // When the flags cannot be read the answer is true, so an unknown state is not mistaken for an
  // idle session.
  if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
  return (status & SERVER_STATUS_IN_TRANS) != 0 || (status & SERVER_STATUS_AUTOCOMMIT) == 0;
}

// Pings the server within `deadline`. A broken session is refused without a ping, as its socket
// may already be cut. A time-out passes through `interrupted`, so the session stays broken
// afterwards and later calls return false at once.
bool MyConnection::is_alive(const core::Deadline& deadline) {
  if (broken_) return false;
  network::SocketWaiter waiter(deadline, nullptr);
  int result = 0;
  try {
    drive([&] { return mysql_ping_start(&result, mysql_); },
          [&](int ready) { return mysql_ping_cont(&result, mysql_, ready); }, waiter);
  } catch (const MyInterrupted&) {
    // No answer by the deadline: the connection is not lent out.
    return false;
  }
  return result == 0;
}

}  // namespace quorvel::db::mysql
