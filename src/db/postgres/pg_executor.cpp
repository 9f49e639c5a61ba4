/*
 * Runs PostgreSQL work on pooled connections. pg_engine_connect turns a connection record into a
 * pool and a handle, and probes the version through the same path later statements take.
 * Statements go through pg_run_statements, where the shared runner is given PgRunHooks for the
 * engine's own steps. Catalog queries go through pg_fetch_all, on the handle's held connection if
 * there is one and otherwise on a lease of their own. A lease goes back to the pool when its
 * connection is unbroken and outside a transaction block.
 */
#include "db/postgres/pg_executor.hpp"

#include <fmt/format.h>

#include <libpq-fe.h>

#include <algorithm>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/network/pooled_run.hpp"
#include "db/network/run_support.hpp"
#include "db/network/socket_wait.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/postgres/pg_values.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db::postgres {
namespace {

// Puts back the server's own statement time-out and, when this run changed
// it, the session's time zone. Never throws a server error.
void restore_session(PgConnection& conn, network::ZoneGuard& guard, network::SocketWaiter& waiter) {
  conn.try_exec("RESET statement_timeout", waiter);
  // An unarmed guard means this run set no zone, so nothing is sent. If the reset fails the guard
  // stays armed, which leaves the repair to the pool.
  if (guard.armed() && conn.try_exec("RESET TIME ZONE", waiter)) guard.disarm();
}

// A connection still inside a transaction block (the user's BEGIN without
// COMMIT, or a failed block) carries state nobody else may inherit.
bool can_lend_again(PgConnection& conn) { return !conn.broken() && PQtransactionStatus(conn.raw()) == PQTRANS_IDLE; }

// The rows of a fetch's results as texts, NULL as none.
std::vector<PgTextRow> text_rows(const std::vector<PgResult>& results) {
  std::vector<PgTextRow> rows;
  for (const PgResult& result : results) {
    const int count = PQntuples(result.get());
    const int width = PQnfields(result.get());
    for (int r = 0; r < count; ++r) {
      PgTextRow row;
      row.reserve(static_cast<std::size_t>(width));
      for (int c = 0; c < width; ++c) {
        // libpq returns an empty string for NULL too, so this test is what keeps NULL and an empty
        // text apart.
        if (PQgetisnull(result.get(), r, c) != 0) {
          row.emplace_back();
        } else {
          row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                       static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
        }
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Ends a lease after success and after a server error alike. An error outside a block leaves the
// session idle, so it can be lent again; one inside a block leaves the block failed and the
// connection is discarded.
void give_back_or_discard(pool::Lease<PgConnection>& lease) {
  if (can_lend_again(*lease)) {
    lease.give_back();
  } else {
    lease.discard();
  }
}

// PostgreSQL's part of a pooled run.
struct PgRunHooks {
  using Rows = PgStatementRows;

  static void set_statement_timeout(PgConnection& conn, std::uint32_t seconds, network::SocketWaiter& waiter) {
    // The server reads a bare number as milliseconds, so 30 seconds goes out as 30000. The factor
    // is widened first because a 32-bit product would wrap from 4,294,968 seconds on.
    conn.try_exec(fmt::format("SET statement_timeout = {}", static_cast<std::uint64_t>(seconds) * 1000), waiter);
  }

  static std::optional<std::string> apply_zone(PgConnection& conn, const SessionTimeZone& zone,
                                               network::ZoneGuard& guard, network::SocketWaiter& waiter) {
    // The name is put between quotes below without escaping, so the check has to come before the
    // statement is built. No value returned means that no zone was applied.
    if (!network::is_valid_session_time_zone(zone.name)) return std::nullopt;
    // Armed before the statement is sent: if the run is abandoned while the
    // server may already have applied it, the pool repairs the zone.
    guard.arm();
    if (conn.try_exec(fmt::format("SET TIME ZONE '{}'", zone.name), waiter)) return zone.name;
    // A refused SET leaves the session's zone as it was, so there is nothing to put back.
    guard.disarm();
    return std::nullopt;
  }

  static PgStatementRows run_one(PgConnection& conn, const std::string& statement, network::SocketWaiter& waiter) {
    return run_capped(conn, statement, waiter);
  }

  static bool still_read_only(PgConnection& conn, network::SocketWaiter& waiter) {
    return pg_session_still_read_only(conn, waiter);
  }

  static void restore(PgConnection& conn, network::ZoneGuard& guard, network::SocketWaiter& waiter) {
    restore_session(conn, guard, waiter);
  }

  static bool reusable(PgConnection& conn) { return can_lend_again(conn); }

  static void keep_rows(PgStatementRows& rows, QueryResult& result) {
    result.columns = std::move(rows.columns);
    result.rows = std::move(rows.rows);
  }
};

}  // namespace

std::string_view pg_tls_word(SslMode mode, bool through_ssh) {
  switch (mode) {
    case SslMode::kDisable:
      return "disable";
    case SslMode::kRequire:
      return "require";
    case SslMode::kVerify:
      // verify-full also compares the certificate's name with the host connected to, which through
      // a tunnel need not be the server's name. verify-ca still checks who signed the certificate.
      return through_ssh ? "verify-ca" : "verify-full";
  }
  return "disable";
}

std::optional<std::string> pg_search_path(const std::optional<std::string>& schema) {
  if (!schema) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_white_space(*schema);
  if (trimmed.empty() || trimmed == "*") return std::nullopt;
  return std::string(trimmed);
}

std::string parse_postgres_version(std::string_view text) {
  // (?i)PostgreSQL\s+(\d+(?:\.\d+)*)
  const std::string_view word = "postgresql";
  // Tries each position, ignoring case. "PostgreSQL 16.2 on x86_64" gives "16.2", and "PostgreSQL
  // 17beta1" gives "17", as the digits stop at the "b". Adding to `at` rather than subtracting
  // from the size keeps a short text from wrapping the unsigned bound.
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < word.size() && match; ++i) {
      match = std::tolower(static_cast<unsigned char>(text[at + i])) == word[i];
    }
    if (!match) continue;
    std::size_t pos = at + word.size();
    const std::size_t blanks = pos;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    // At least one blank must follow the word; without it the search goes on further along the
    // text.
    if (pos == blanks) continue;
    std::string version;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) version += text[pos++];
      // A point is taken only with a digit after it, so "16." gives "16".
      if (pos + 1 < text.size() && text[pos] == '.' && std::isdigit(static_cast<unsigned char>(text[pos + 1])) != 0) {
        version += text[pos++];
      } else {
        break;
      }
    }
    if (!version.empty()) return version;
  }
  return "unknown";
}

PgOpened pg_engine_connect(const ConnectionTarget& record, const std::string& password) {
  const std::uint32_t timeout = effective_timeout_secs(record.timeout_secs);
  PgConnectOptions options{.host = record.host,
                           .port = record.port,
                           .user = record.username,
                           .password = password,
                           .database = record.database,
                           .sslmode = std::string(pg_tls_word(record.ssl_mode, record.ssh.has_value())),
                           .search_path = pg_search_path(record.schema)};
  // Held by the handle and by the pool's hooks, so both work on the same zone state.
  auto zone = std::make_shared<network::SessionZoneState>();
  // The open hook captures `options` by value because the pool can open connections long after
  // this function has returned.
  pool::PoolHooks<PgConnection> hooks = network::session_pool_hooks<PgConnection, PgInterrupted>(
      [options](const core::Deadline& deadline) { return PgConnection::open(options, deadline); }, record.read_only,
      "SET default_transaction_read_only = on", &pg_session_still_read_only, zone,
      [] { return std::optional<std::string>("RESET TIME ZONE"); });
  // The backend's process id, which is also the pid that pg_stat_activity lists for the session.
  hooks.server_id = [](const PgConnection& conn) { return std::to_string(PQbackendPID(conn.raw())); };
  PgHandle handle{.pool = pool::make_pool<PgConnection>(network::network_pool_settings(timeout), std::move(hooks)),
                  .zone = zone,
                  .timeout_secs = timeout,
                  .read_only = record.read_only};
  // The pool opens its first connection before it is handed over.
  return network::open_first_and_probe(*handle.pool, timeout, [&] {
    const network::RunOutcome probe = pg_run_statements(handle, {"SELECT version()"}, network::RunRequest{.timeout_secs = timeout});
    return PgOpened{.handle = handle,
                    .info = build_engine_info(DbType::kPostgresql,
                                              parse_postgres_version(network::first_text_cell(probe.result)))};
  });
}

void pg_check_alive(const PgHandle& handle) { pg_fetch_optional(handle, "SELECT 1", {}); }

network::RunOutcome pg_run_statements(const PgHandle& handle, const std::vector<std::string>& statements,
                                   const network::RunRequest& request) {
  PgRunHooks hooks;
  return network::run_pooled_statements<PgConnection, PgInterrupted>(handle, statements, request, hooks);
}

std::vector<PgTextRow> pg_fetch_all(const PgHandle& handle, std::string_view sql,
                                    const std::vector<std::string>& params) {
  // One deadline covers the wait for a connection and the query: of 30 seconds, a 10 second wait
  // leaves 20 for the rows.
  const core::Deadline deadline = timeout_deadline(handle.timeout_secs);
  network::SocketWaiter waiter(deadline, nullptr);
  if (handle.held != nullptr) {
    // The holder gives the connection back or closes it.
    try {
      return text_rows(handle.held->fetch_kept(sql, params, waiter));
    } catch (const PgInterrupted& stop) {
      throw network::stop_error(stop);
    }
  }
  pool::Lease<PgConnection> lease = handle.pool->acquire(deadline);
  std::vector<PgTextRow> rows;
  try {
    rows = text_rows(lease->fetch_kept(sql, params, waiter));
  } catch (const PgInterrupted& stop) {
    // Not given back on this path: the stopped query may still have an answer under way on the
    // connection.
    throw network::stop_error(stop);
  } catch (const core::AppError&) {
    give_back_or_discard(lease);
    throw;
  }
  give_back_or_discard(lease);
  return rows;
}

// `work` must not keep the handle it is given: its `held` is a plain pointer to a connection lent
// for this call.
void pg_with_one_connection(const PgHandle& handle, const std::function<void(const PgHandle&)>& work) {
  network::with_one_pooled_connection(handle, give_back_or_discard, work);
}

std::optional<PgTextRow> pg_fetch_optional(const PgHandle& handle, std::string_view sql,
                                           const std::vector<std::string>& params) {
  std::vector<PgTextRow> rows = pg_fetch_all(handle, sql, params);
  // The whole result has been read by now and the other rows are dropped, so a query that can
  // match many rows should limit itself.
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::string pg_text_array(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (const char c : items[i]) {
      // Quotes and backslashes are the two characters special inside a quoted element. The items
      // a"b and an empty text give {"a\"b",""}, and no items give {}. Quoting each element also
      // keeps the word NULL a text.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace quorvel::db::postgres
