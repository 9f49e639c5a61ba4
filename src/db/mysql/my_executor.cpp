/*
 * Opens a pool of MySQL or MariaDB connections and runs statements and catalog queries on it.
 * Connecting builds the pool with its hooks and then probes the version through the same path that
 * later runs take. A run goes through the shared pooled-run template, which calls back into the
 * hooks here for the statement time-out, the time zone, the rows and the restoring of the session.
 * Catalog fetches skip those hooks and use either a lease of their own or the connection the
 * handle holds. The zone state is shared by the handle and the pool, so a zone remembered during a
 * run is there for the pool's repair statement.
 */
#include "db/mysql/my_executor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_values.hpp"
#include "db/network/pooled_run.hpp"
#include "db/network/run_support.hpp"
#include "db/network/socket_wait.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db::mysql {
namespace {

// Through an SSH tunnel the address dialled need not be the name in the server's certificate, so
// kVerify then checks the authority but not the host name.
MyTls tls_of(SslMode mode, bool through_ssh) {
  switch (mode) {
    case SslMode::kDisable:
      return MyTls::kDisabled;
    case SslMode::kRequire:
      return MyTls::kRequired;
    case SslMode::kVerify:
      return through_ssh ? MyTls::kVerifyCa : MyTls::kVerifyIdentity;
  }
  return MyTls::kDisabled;
}

// Sets the statement time-out for the run in whichever form the server
// takes: MySQL's MAX_EXECUTION_TIME (ms), else MariaDB's max_statement_time
// (s). The form that worked is remembered on the connection.
void set_statement_timeout(MyConnection& conn, std::uint32_t seconds, network::SocketWaiter& waiter) {
  using Form = MyConnection::TimeoutForm;
  // A connection already known as kMaxStatementTime or kNone skips this attempt, so the refused
  // statement is not sent again on each run.
  if (conn.timeout_form == Form::kUnknown || conn.timeout_form == Form::kMaxExecutionTime) {
    // Widened before multiplying: 30 seconds gives 30000, but from 4294968 seconds on the product
    // would wrap in 32 bits.
    if (conn.try_exec(fmt::format("SET SESSION MAX_EXECUTION_TIME = {}", static_cast<std::uint64_t>(seconds) * 1000),
                      waiter)) {
      conn.timeout_form = Form::kMaxExecutionTime;
      return;
    }
  }
  if (conn.try_exec(fmt::format("SET SESSION max_statement_time = {}", seconds), waiter)) {
    conn.timeout_form = Form::kMaxStatementTime;
  } else {
    // The run goes on without a limit on the server, leaving the waiter's deadline to end it;
    // restore_session then has no time-out to reset.
    conn.timeout_form = Form::kNone;
  }
}

// Puts back the server's own statement time-out (DEFAULT, not 0) and the
// zone the session had before the run. Never throws a server error.
void restore_session(MyConnection& conn, network::ZoneGuard& guard, const std::optional<std::string>& previous_zone,
                     network::SocketWaiter& waiter) {
  using Form = MyConnection::TimeoutForm;
  if (conn.timeout_form == Form::kMaxExecutionTime) conn.try_exec("SET SESSION MAX_EXECUTION_TIME = DEFAULT", waiter);
  if (conn.timeout_form == Form::kMaxStatementTime) conn.try_exec("SET SESSION max_statement_time = DEFAULT", waiter);
  // The zone goes between the quotes unescaped, so it must be one apply_zone has checked. The
  // guard is disarmed only once the server accepts the statement; a refusal leaves it armed.
  if (guard.armed() && previous_zone &&
      conn.try_exec(fmt::format("SET time_zone = '{}'", *previous_zone), waiter)) {
    guard.disarm();
  }
}

// The first text cell of a one-row query.
std::optional<std::string> single_text(MyConnection& conn, std::string_view sql, network::SocketWaiter& waiter) {
  // Only AppError becomes "none"; MyInterrupted passes through, since the connection is unusable
  // by then.
  try {
    // The last argument asks for plain texts, because with JSON the cells would land in
    // `json_rows` and `rows` would stay empty.
    const MyRows rows = conn.run(sql, 1, false, waiter, false);
    if (rows.rows.empty() || rows.rows.front().empty()) return std::nullopt;
    return rows.rows.front().front();
  } catch (const core::AppError&) {
    // An unreadable zone is left as it is: the run goes on without one.
    return std::nullopt;
  }
}

// A connection still inside a transaction (the user's BEGIN without COMMIT,
// also after a failed statement) carries locks and rows nobody else may
// inherit; one with autocommit off would open such a transaction for the
// next run.
bool can_lend_again(MyConnection& conn) { return !conn.broken() && !conn.holds_transaction(); }

// Needs a connection with no operation in progress, as the choice rests on the server's last
// answer.
void give_back_or_discard(pool::Lease<MyConnection>& lease) {
  if (can_lend_again(*lease)) {
    lease.give_back();
  } else {
    lease.discard();
  }
}

// MySQL's part of a pooled run. `previous_zone` is the zone the session had
// before the run changed it.
struct MyRunHooks {
  using Rows = MyRows;
  network::SessionZoneState& zone_state;
  std::optional<std::string> previous_zone{};

  static void set_statement_timeout(MyConnection& conn, std::uint32_t seconds, network::SocketWaiter& waiter) {
    // The qualifier matters: unqualified, the name would find this member first and the call would
    // recurse without end.
    mysql::set_statement_timeout(conn, seconds, waiter);
  }

  // Tries the zone's name, then its fixed offset. Only a zone that can be
  // put back with the same statement is changed.
  std::optional<std::string> apply_zone(MyConnection& conn, const SessionTimeZone& zone, network::ZoneGuard& guard,
                                        network::SocketWaiter& waiter) {
    const std::optional<std::string> current = single_text(conn, "SELECT @@session.time_zone", waiter);
    if (!current || !network::is_valid_session_time_zone(*current)) return std::nullopt;
    // The name comes first and the offset is the fallback: with "Europe/Paris" and "+02:00", a
    // server that has no named zones loaded refuses the first and can still take the second.
    std::vector<std::string> candidates{zone.name};
    if (zone.fixed_offset) candidates.push_back(*zone.fixed_offset);
    for (const std::string& candidate : candidates) {
      if (!network::is_valid_session_time_zone(candidate)) continue;
      // Armed, with the old zone noted, before the statement is sent: if the wait is interrupted,
      // the session may already have changed.
      guard.arm();
      previous_zone = current;
      if (conn.try_exec(fmt::format("SET time_zone = '{}'", candidate), waiter)) {
        zone_state.remember_zone(*current);
        // The zone's name is reported even when its fixed offset was the candidate accepted.
        return zone.name;
      }
      // A refused SET leaves the session's zone as it was, so there is nothing to put back before
      // the next candidate.
      guard.disarm();
      previous_zone.reset();
    }
    return std::nullopt;
  }

  static MyRows run_one(MyConnection& conn, const std::string& statement, network::SocketWaiter& waiter) {
    return run_capped(conn, statement, waiter);
  }

  static bool still_read_only(MyConnection& conn, network::SocketWaiter& waiter) {
    return my_session_still_read_only(conn, waiter);
  }

  void restore(MyConnection& conn, network::ZoneGuard& guard, network::SocketWaiter& waiter) const {
    restore_session(conn, guard, previous_zone, waiter);
  }

  static bool reusable(MyConnection& conn) { return can_lend_again(conn); }

  static void keep_rows(MyRows& rows, QueryResult& result) {
    result.columns.reserve(rows.columns.size());
    for (const MyColumn& column : rows.columns) result.columns.push_back(column.name);
    // Moved, not copied, so `rows` must not be read for its cells afterwards. It relies on run_one
    // having asked for JSON.
    result.rows = std::move(rows.json_rows);
  }
};

}  // namespace

// Goes through tls_of, so the word agrees with the mode used to connect: kVerify gives VERIFY_CA
// through SSH and VERIFY_IDENTITY without it.
std::string_view my_tls_word(SslMode mode, bool through_ssh) {
  switch (tls_of(mode, through_ssh)) {
    case MyTls::kDisabled:
      return "ssl-mode=DISABLED";
    case MyTls::kRequired:
      return "ssl-mode=REQUIRED";
    case MyTls::kVerifyCa:
      return "ssl-mode=VERIFY_CA";
    case MyTls::kVerifyIdentity:
      return "ssl-mode=VERIFY_IDENTITY";
  }
  return "ssl-mode=DISABLED";
}

// Reads the leading number and the engine word separately: "1.2.3-MariaDB-log" gives version
// "1.2.3" and, from its second word, MariaDB.
EngineInfo parse_mysql_version(std::string_view text) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())) != 0) trimmed.remove_prefix(1);
  std::string version;
  std::size_t pos = 0;
  while (pos < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[pos])) != 0) {
    while (pos < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[pos])) != 0) version += trimmed[pos++];
    // A dot is taken only when a digit follows, so "1.2.x" ends as "1.2" with no trailing dot.
    if (pos + 1 < trimmed.size() && trimmed[pos] == '.' && std::isdigit(static_cast<unsigned char>(trimmed[pos + 1])) != 0) {
      version += trimmed[pos++];
    } else {
      break;
    }
  }
  // Reached with nothing collected when the text is empty or does not start with a digit.
  if (version.empty()) version = "unknown";
  bool mariadb = false;
  std::string word;
  const auto check = [&] {
    mariadb = mariadb || core::equals_ignoring_ascii_case(word, "mariadb");
    word.clear();
  };
  for (const char c : text) {
    if (c == '-' || std::isspace(static_cast<unsigned char>(c)) != 0) {
      check();
    } else {
      word += c;
    }
  }
  // The last word has no separator after it, so without this call a text ending in "MariaDB" would
  // count as MySQL.
  check();
  return build_engine_info(mariadb ? DbType::kMariadb : DbType::kMysql, version);
}

MyOpened my_engine_connect(const ConnectionTarget& record, const std::string& password) {
  const std::uint32_t timeout = effective_timeout_secs(record.timeout_secs);
  MyConnectOptions options{.host = record.host,
                           .port = record.port,
                           .user = record.username,
                           .password = password,
                           .database = record.database,
                           .tls = tls_of(record.ssl_mode, record.ssh.has_value())};
  // Held by shared pointer because the pool's hooks outlive this call and must see what later runs
  // store in it.
  auto zone = std::make_shared<network::SessionZoneState>();
  // The repair sets the zone the pool's sessions had before any run changed
  // one; without it nothing is sent.
  pool::PoolHooks<MyConnection> hooks = network::session_pool_hooks<MyConnection, MyInterrupted>(
      [options](const core::Deadline& deadline) { return MyConnection::open(options, deadline); }, record.read_only,
      "SET SESSION TRANSACTION READ ONLY", &my_session_still_read_only, zone, [zone]() -> std::optional<std::string> {
        const std::optional<std::string> saved = zone->saved();
        if (!saved) return std::nullopt;
        return fmt::format("SET time_zone = '{}'", *saved);
      });
  // The id is read from the driver's handle, without a query; it is the number the server's KILL
  // takes.
  hooks.server_id = [](const MyConnection& conn) { return std::to_string(mysql_thread_id(conn.raw())); };
  MyHandle handle{.pool = pool::make_pool<MyConnection>(network::network_pool_settings(timeout), std::move(hooks)),
                  .zone = zone,
                  .timeout_secs = timeout,
                  .read_only = record.read_only};
  // The probe runs on the finished handle, so the pool must be built first.
  return network::open_first_and_probe(*handle.pool, timeout, [&] {
    const network::RunOutcome probe = my_run_statements(handle, {"SELECT VERSION()"}, network::RunRequest{.timeout_secs = timeout});
    return MyOpened{.handle = handle, .info = parse_mysql_version(network::first_text_cell(probe.result))};
  });
}

// The row is dropped: returning at all is the answer, and a failure arrives as the exception
// my_fetch_all throws.
void my_check_alive(const MyHandle& handle) { my_fetch_all(handle, "SELECT 1", {}); }

network::RunOutcome my_run_statements(const MyHandle& handle, const std::vector<std::string>& statements,
                                   const network::RunRequest& request) {
  // Made anew for each run, so no previous zone carries over from the run before. `handle.zone`
  // must not be null.
  MyRunHooks hooks{.zone_state = *handle.zone};
  return network::run_pooled_statements<MyConnection, MyInterrupted>(handle, statements, request, hooks);
}

MyRows my_fetch_all(const MyHandle& handle, std::string_view sql, const std::vector<std::string>& params) {
  // One deadline covers both the wait for a connection and the query: with 10 seconds, 4 spent
  // waiting leave 6.
  const core::Deadline deadline = timeout_deadline(handle.timeout_secs);
  network::SocketWaiter waiter(deadline, nullptr);
  if (handle.held != nullptr) {
    // The holder gives the connection back or closes it.
    try {
      return handle.held->fetch(sql, params, waiter);
    } catch (const MyInterrupted& stop) {
      throw network::stop_error(stop);
    }
  }
  pool::Lease<MyConnection> lease = handle.pool->acquire(deadline);
  try {
    MyRows rows = lease->fetch(sql, params, waiter);
    give_back_or_discard(lease);
    return rows;
  } catch (const MyInterrupted& stop) {
    // The lease is not given back here, since an interrupted connection can no longer be used.
    throw network::stop_error(stop);
  } catch (const core::AppError&) {
    // A server error need not spoil the connection, so it is checked like after a success before
    // the same error goes on to the caller.
    give_back_or_discard(lease);
    throw;
  }
}

void my_with_one_connection(const MyHandle& handle, const std::function<void(const MyHandle&)>& work) {
  network::with_one_pooled_connection(handle, give_back_or_discard, work);
}

}  // namespace quorvel::db::mysql
