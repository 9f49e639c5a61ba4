#include "db/postgres/pg_executor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/network/run_support.hpp"
#include "db/network/socket_wait.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/postgres/pg_values.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db::postgres {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void rethrow_interrupted(const PgInterrupted& stop) {
  throw core::AppError::query(std::string(stop.why == PgStop::kCancelled ? pool::kCancelledText : pool::kTimeoutText));
}

// Puts back the server's own statement time-out and, when this run changed
// it, the session's time zone. Never throws a server error.
void restore_session(PgConnection& conn, pool::ZoneGuard& guard, pool::SocketWaiter& waiter) {
  conn.try_exec("RESET statement_timeout", waiter);
  if (guard.armed() && conn.try_exec("RESET TIME ZONE", waiter)) guard.disarm();
}

// A connection still inside a transaction block (the user's BEGIN without
// COMMIT, or a failed block) carries state nobody else may inherit.
void give_back_or_discard(pool::Lease<PgConnection>& lease) {
  if (lease->broken() || PQtransactionStatus(lease->raw()) != PQTRANS_IDLE) {
    lease.discard();
  } else {
    lease.give_back();
  }
}

}  // namespace

std::string_view pg_tls_word(SslMode mode, bool through_ssh) {
  switch (mode) {
    case SslMode::kDisable:
      return "disable";
    case SslMode::kRequire:
      return "require";
    case SslMode::kVerify:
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
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < word.size() && match; ++i) {
      match = std::tolower(static_cast<unsigned char>(text[at + i])) == word[i];
    }
    if (!match) continue;
    std::size_t pos = at + word.size();
    const std::size_t blanks = pos;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    if (pos == blanks) continue;
    std::string version;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) version += text[pos++];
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
  const std::uint32_t timeout = std::max<std::uint32_t>(record.timeout_secs, 1);
  PgConnectOptions options{.host = record.host,
                           .port = record.port,
                           .user = record.username,
                           .password = password,
                           .database = record.database,
                           .sslmode = std::string(pg_tls_word(record.ssl_mode, record.ssh.has_value())),
                           .search_path = pg_search_path(record.schema)};
  auto zone = std::make_shared<pool::SessionZoneState>();
  pool::PoolHooks<PgConnection> hooks = pool::session_pool_hooks<PgConnection, PgInterrupted>(
      [options](const core::Deadline& deadline) { return PgConnection::open(options, deadline); }, record.read_only,
      "SET default_transaction_read_only = on", zone,
      [] { return std::optional<std::string>("RESET TIME ZONE"); });
  PgHandle handle{.pool = pool::make_pool<PgConnection>(pool::network_pool_settings(timeout), std::move(hooks)),
                  .zone = zone,
                  .timeout_secs = timeout};
  // The pool opens its first connection before it is handed over.
  return pool::open_first_and_probe(*handle.pool, timeout, [&] {
    const pool::RunOutcome probe = pg_run_statements(handle, {"SELECT version()"}, pool::RunRequest{.timeout_secs = timeout});
    return PgOpened{.handle = handle,
                    .info = build_engine_info(DbType::kPostgresql,
                                              parse_postgres_version(pool::first_text_cell(probe.result)))};
  });
}

void pg_check_alive(const PgHandle& handle) { pg_fetch_optional(handle, "SELECT 1", {}); }

pool::RunOutcome pg_run_statements(const PgHandle& handle, const std::vector<std::string>& statements,
                               const pool::RunRequest& request) {
  const auto start = Clock::now();
  pool::RunOutcome outcome;
  if (statements.empty()) {
    outcome.result.rows_affected = 0;
    return outcome;
  }
  const std::uint32_t timeout = std::max<std::uint32_t>(request.timeout_secs, 1);
  const core::Deadline deadline = pool::run_deadline(timeout);
  pool::SocketWaiter waiter(deadline, request.cancel);
  pool::Lease<PgConnection> lease = pool::acquire_for_run(*handle.pool, deadline, request.cancel);
  PgConnection& conn = *lease;
  pool::ZoneGuard guard(*handle.zone);
  try {
    conn.try_exec(fmt::format("SET statement_timeout = {}", static_cast<std::uint64_t>(timeout) * 1000), waiter);
    if (request.time_zone && pool::is_valid_session_time_zone(request.time_zone->name)) {
      // Armed before the statement is sent: if the run is abandoned while
      // the server may already have applied it, the pool repairs the zone.
      guard.arm();
      if (conn.try_exec(fmt::format("SET TIME ZONE '{}'", request.time_zone->name), waiter)) {
        outcome.applied_zone = request.time_zone->name;
      } else {
        guard.disarm();
      }
    }
    auto loop = pool::run_statement_loop<PgStatementRows>(
        statements, request.progress,
        [&](const std::string& statement) {
          const bool stop_early =
              pool::is_plain_read(statement, false) && PQtransactionStatus(conn.raw()) == PQTRANS_IDLE;
          return conn.run(statement, pool::kRowCap, stop_early, waiter);
        },
        [&] {
          if (!conn.broken()) restore_session(conn, guard, waiter);
          give_back_or_discard(lease);
        });
    restore_session(conn, guard, waiter);
    give_back_or_discard(lease);
    if (loop.kept) {
      outcome.result.columns = std::move(loop.kept->columns);
      outcome.result.rows = std::move(loop.kept->rows);
      outcome.result.truncated = loop.kept->truncated;
      outcome.result.is_select = true;
    } else {
      outcome.result.rows_affected = loop.affected;
    }
  } catch (const PgInterrupted& stop) {
    rethrow_interrupted(stop);
  }
  outcome.execution_time_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return outcome;
}

std::vector<PgTextRow> pg_fetch_all(const PgHandle& handle, std::string_view sql,
                                    const std::vector<std::string>& params) {
  const core::Deadline deadline = pool::run_deadline(handle.timeout_secs);
  pool::Lease<PgConnection> lease = handle.pool->acquire(deadline);
  pool::SocketWaiter waiter(deadline, nullptr);
  std::vector<PgTextRow> rows;
  try {
    const std::vector<PgResult> results = lease->fetch(sql, params, waiter);
    for (const PgResult& result : results) {
      const int count = PQntuples(result.get());
      const int width = PQnfields(result.get());
      for (int r = 0; r < count; ++r) {
        PgTextRow row;
        row.reserve(static_cast<std::size_t>(width));
        for (int c = 0; c < width; ++c) {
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
  } catch (const PgInterrupted& stop) {
    rethrow_interrupted(stop);
  } catch (const core::AppError&) {
    give_back_or_discard(lease);
    throw;
  }
  give_back_or_discard(lease);
  return rows;
}

std::optional<PgTextRow> pg_fetch_optional(const PgHandle& handle, std::string_view sql,
                                           const std::vector<std::string>& params) {
  std::vector<PgTextRow> rows = pg_fetch_all(handle, sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::string pg_text_array(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (const char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace quorvel::db::postgres
