/*
 * Lists a database server's sessions and cancels or ends one of them by id. Listing runs the
 * engine's statement and turns its rows into records, applying the search and the limit in one
 * loop. An action takes one of two routes, chosen by provider type: engines whose driver names its
 * sessions check and act inside one held session, while the others ask the server for the own id
 * and then send the statement. Both routes compare the own id before building the statement, and
 * that statement holds an id only as numbers parsed from the caller's text.
 */
#include "db/monitoring/server_sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/held_session.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sql/read_only_guard.hpp"

namespace quorvel::db::monitoring {
namespace {

constexpr std::string_view kInvalidSessionId = "Invalid session id";

// Column names of the session fields: PostgreSQL, Oracle and SQL Server
// alias them; SHOW FULL PROCESSLIST has its own.
struct SessionColumns {
  // session_columns fills these by position and all of them have one type, so a swapped pair would
  // still compile and put values under the wrong fields.
  std::string_view id, user, host, database, state, command, query, duration, blocked;
};

// MySQL has no column for a blocked session, so its last name stays empty and sessions_from_result
// never reads that cell.
SessionColumns session_columns(EngineKind kind) {
  if (kind == EngineKind::kMySql) return {"Id", "User", "Host", "db", "State", "Command", "Info", "Time", ""};
  return {"id", "user_name", "host", "database_name", "state", "command", "query", "duration_secs", "is_blocked"};
}

// Digits after an optional sign (a minus only when `allow_minus`), whole
// text, no overflow of T.
template <typename T>
std::optional<T> parse_integer(std::string_view text, bool allow_minus) {
  bool negative = false;
  // The sign comes off here so that the check below sees digits alone: "+42" goes on as "42",
  // while a lone "+" or "--5" ends as nullopt. With `allow_minus` false a leading minus stays in
  // place and fails that check.
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Parsed with its sign so that the most negative value still fits.
  const std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
  T value{};
  const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // from_chars accepts no leading plus, which is why that sign is not put back. Overflow comes
  // back as an error, so "2147483648" gives nullopt for a signed 32-bit T.
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Returns the id in plain decimal form, so "+42" becomes "42" and "007" becomes "7", and the
// result can be compared as text with the ids the driver reports. MySQL ids are read as unsigned
// 64-bit numbers, those of the other engines as signed 32-bit ones with a minus allowed. Text that
// is empty, out of range or not a number throws.
std::string read_session_number(EngineKind kind, std::string_view session_id) {
  if (kind == EngineKind::kMySql) {
    if (const auto number = parse_integer<std::uint64_t>(session_id, false)) return std::to_string(*number);
  } else if (const auto number = parse_integer<std::int32_t>(session_id, true)) {
    return std::to_string(*number);
  }
  throw core::AppError::query(std::string(kInvalidSessionId));
}

// An absent field adds nothing but keeps its separating space, so the values on either side never
// run together into one word.
std::string join_search_text(const ServerSession& session, bool with_state) {
  std::string text = session.id + " " + session.user + " " + session.host.value_or("") + " " +
                     session.database.value_or("");
  if (with_state) text += " " + session.state.value_or("");
  text += " " + session.command.value_or("") + " " + session.query.value_or("");
  return text;
}

// Refuses a session number that names the program's own session, or any
// session of its pool, in the form the statement would send it.
void refuse_own_sessions(const LiveConnection& connection, const std::optional<std::string>& own_id,
                         SessionAction action, std::string_view number) {
  // `number` must already have the form read_session_number gives, because both comparisons are on
  // plain text: a raw "+42" would not equal a pool id of "42".
  const std::vector<std::string> pool_ids = pool_session_ids(connection);
  if ((own_id && *own_id == number) || std::find(pool_ids.begin(), pool_ids.end(), number) != pool_ids.end()) {
    throw core::AppError::query(std::string(own_session_refusal(action)));
  }
}

// Oracle's and SQL Server's drivers do not name their sessions: the own id
// comes from the server, and the pool's other sessions cannot be told apart.
void act_from_any_session(LiveConnection& connection, EngineKind kind, SessionAction action,
                          std::string_view session_id, const core::CancelToken& cancel) {
  const std::uint32_t major_version = provider_engine_info(connection.provider).major_version;
  // An AppError from this lookup is not caught, unlike in list_server_sessions, so no action is
  // sent after a lookup that failed.
  const std::optional<std::string> own_id = current_session_id(connection, kind);
  if (own_id && *own_id == session_id) throw core::AppError::query(std::string(own_session_refusal(action)));
  const std::string statement = session_action_statement(kind, action, session_id, major_version);
  execute_sql(connection, statement, kMonitorTimeoutSecs, cancel);
}

// The own id and the action share one held session, so the session that
// was checked is the one that acts. A refusal leaves the work without
// throwing, so the held session goes back to the pool unharmed.
void act_from_held_session(LiveConnection& connection, EngineKind kind, SessionAction action,
                           std::string_view session_id, const core::CancelToken& cancel) {
  const std::uint32_t major_version = provider_engine_info(connection.provider).major_version;
  std::optional<core::AppError> refused;
  with_held_session(connection, cancel, [&](EngineSession& session) {
    std::string statement;
    try {
      const std::optional<std::string> own_id = session.server_session_id();
      if (own_id && *own_id == session_id) throw core::AppError::query(std::string(own_session_refusal(action)));
      statement = session_action_statement(kind, action, session_id, major_version);
      // Building the statement first has already rejected an unreadable id. The parsed number then
      // catches what the raw comparison above missed, such as "+42" for the own id 42, and extends
      // the check to the pool's other sessions.
      refuse_own_sessions(connection, own_id, action, read_session_number(kind, session_id));
      // On a read-only connection the guard sees the very statement that is about to run. An
      // AppError from it is stored like the other refusals, so nothing is sent.
      if (connection.read_only) check_read_only_sql(statement, engine_kind_of(connection.provider));
    } catch (const core::AppError& error) {
      refused = error;
      return;
    }
    // Stays outside the try block, so a failure of the statement itself leaves through
    // with_held_session instead of being stored as a refusal.
    session.run(statement, {});
  });
  if (refused) throw *refused;
}

// Whether the engine's driver names the server session it holds
// (PostgreSQL's backend process id, MySQL's connection id).
constexpr bool names_held_sessions(const PostgresProvider&) { return true; }
constexpr bool names_held_sessions(const MySqlProvider&) { return true; }
// Takes every provider type without an overload above, since a non-template function wins over a
// template on an equal match. A new engine therefore goes through act_from_any_session until it
// gets an overload of its own.
template <typename Engine>
constexpr bool names_held_sessions(const Engine&) {
  return false;
}

}  // namespace

// Each statement but MySQL's gives its columns the names that session_columns returns, so an alias
// renamed here must change there too.
std::string_view session_statement(EngineKind kind) {
  switch (kind) {
    case EngineKind::kPostgres:
      // A null wait event makes the whole concatenation null, and COALESCE then falls back to the
      // state: a waiting session may show "Lock: relation", one that is not waiting "active". The
      // oldest query_start comes first and sessions without one come last, so the cap of 500 drops
      // those first.
      return "SELECT pid::text AS id, usename AS user_name, client_addr::text AS host, datname AS database_name, "
             "state, COALESCE(wait_event_type || ': ' || wait_event, state) AS command, query, "
             "EXTRACT(EPOCH FROM (now() - query_start))::bigint AS duration_secs, EXISTS ( SELECT 1 FROM pg_locks bl "
             "WHERE bl.pid = pg_stat_activity.pid AND NOT bl.granted ) AS is_blocked FROM pg_stat_activity WHERE pid "
             "<> pg_backend_pid() ORDER BY query_start NULLS LAST LIMIT 500";
    case EngineKind::kMySql: return "SHOW FULL PROCESSLIST";
    case EngineKind::kOracle:
      // The id is built as "sid,serial#", the form oracle_kill_session takes apart again. The left
      // join keeps sessions that have no matching SQL; their query is null.
      return "SELECT s.sid || ',' || s.serial# AS id, s.username AS user_name, s.machine AS host, s.schemaname AS "
             "database_name, s.status AS state, s.status AS command, sq.sql_text AS query, s.last_call_et AS "
             "duration_secs, CASE WHEN s.blocking_session IS NOT NULL THEN 1 ELSE 0 END AS is_blocked FROM v$session "
             "s LEFT JOIN v$sql sq ON s.sql_id = sq.sql_id AND s.sql_child_number = sq.child_number WHERE s.type != "
             "'BACKGROUND' AND s.username IS NOT NULL AND s.audsid != USERENV('SESSIONID') ORDER BY s.last_call_et "
             "DESC NULLS LAST FETCH FIRST 500 ROWS ONLY";
    case EngineKind::kSqlServer:
      // Idle sessions have no request row, but the left join and OUTER APPLY keep them, with the
      // session's status as the command and no query text. The offsets count bytes of two-byte
      // characters while SUBSTRING counts characters from 1: offsets 20 and 58 give start 11 and
      // length 20. An end of -1 means the rest of the batch.
      return "SELECT CAST(s.session_id AS varchar(20)) AS id, s.login_name AS user_name, s.host_name AS host, "
             "DB_NAME(s.database_id) AS database_name, s.status AS state, COALESCE(r.command, s.status) AS command, "
             "SUBSTRING( t.text, (r.statement_start_offset / 2) + 1, CASE WHEN r.statement_end_offset = -1 THEN "
             "LEN(CONVERT(nvarchar(max), t.text)) * 2 ELSE (r.statement_end_offset - r.statement_start_offset) / 2 + 1 "
             "END ) AS query, DATEDIFF(SECOND, COALESCE(r.start_time, s.last_request_start_time), GETDATE()) AS "
             "duration_secs, CASE WHEN r.blocking_session_id > 0 THEN 1 ELSE 0 END AS is_blocked FROM "
             "sys.dm_exec_sessions s LEFT JOIN sys.dm_exec_requests r ON s.session_id = r.session_id OUTER APPLY "
             "sys.dm_exec_sql_text(r.sql_handle) t WHERE s.is_user_process = 1 AND s.session_id <> @@SPID ORDER BY "
             "COALESCE(r.start_time, s.last_request_start_time) DESC";
    case EngineKind::kSqlite: break;
  }
  return {};
}

// `limit` bounds the matches, not the rows examined, because rows that fail the search are skipped
// before they count. PostgreSQL and Oracle have already cut their rows to 500 by then, so a search
// there covers only those.
std::vector<ServerSession> sessions_from_result(EngineKind kind, const QueryResult& result,
                                                const std::optional<std::string>& own_id,
                                                const std::optional<std::string>& search, std::uint32_t limit) {
  const SessionColumns names = session_columns(kind);
  const auto at = [&](std::string_view name) { return column_index(result.columns, name); };
  const auto id = at(names.id), user = at(names.user), host = at(names.host), database = at(names.database),
             state = at(names.state), command = at(names.command), query = at(names.query),
             duration = at(names.duration), blocked = at(names.blocked);
  const bool mysql = kind == EngineKind::kMySql;
  std::vector<ServerSession> sessions;
  for (const ResultRow& row : result.rows) {
    ServerSession session{.id = cell_text(row, id),
                          .user = cell_text(row, user),
                          .host = optional_cell_text(row, host),
                          .database = optional_cell_text(row, database),
                          .state = optional_cell_text(row, state),
                          .command = optional_cell_text(row, command),
                          .query = optional_cell_text(row, query),
                          .duration_secs = cell_as_u64(row, duration),
                          .blocking = !mysql && cell_is_true(row, blocked),
                          .is_own = false};
    // Compared as text, so `own_id` must have the form of the statement's id column, which for
    // Oracle is "sid,serial#". Without an own id the mark stays false.
    session.is_own = own_id && *own_id == session.id;
    // MySQL's state is returned with the session but left out of the searched text.
    if (!search_matches(join_search_text(session, !mysql), search)) continue;
    sessions.push_back(std::move(session));
    if (sessions.size() >= limit) break;
  }
  return sessions;
}

std::vector<ServerSession> list_server_sessions(LiveConnection& connection, const DbServerListRequest& request) {
  const EngineKind kind = monitored_kind(connection);
  const std::uint32_t limit = effective_limit(request.limit);
  std::optional<std::string> own_id;
  try {
    own_id = current_session_id(connection, kind);
  } catch (const core::AppError&) {
    // Without the own id the list goes on with no session marked.
  }
  return sessions_from_result(kind, monitor_query(connection, session_statement(kind)), own_id, request.search,
                              limit);
}

// Splits at the only comma: "12, 3456" gives {12, 3456}, while "12" and "12,34,56" are refused
// before any number is read. An empty half, a minus sign or a value above 4294967295 fails in
// parse_integer, and the message names the half that failed.
std::pair<std::uint32_t, std::uint32_t> oracle_kill_session(std::string_view session_id) {
  const std::size_t comma = session_id.find(',');
  if (comma == std::string_view::npos || session_id.find(',', comma + 1) != std::string_view::npos) {
    throw core::AppError::query("Invalid session id (expected sid,serial#)");
  }
  const auto sid = parse_integer<std::uint32_t>(core::trim_unicode_white_space(session_id.substr(0, comma)), false);
  if (!sid) throw core::AppError::query("Invalid session sid");
  const auto serial = parse_integer<std::uint32_t>(core::trim_unicode_white_space(session_id.substr(comma + 1)), false);
  if (!serial) throw core::AppError::query("Invalid session serial#");
  return {*sid, *serial};
}

// The id text is never copied into the statement; each branch formats the numbers it parsed, so
// cancelling "+42" on MySQL gives "KILL QUERY 42". Only Oracle's branch reads
// `oracle_major_version`, so callers may pass any engine's version.
std::string session_action_statement(EngineKind kind, SessionAction action, std::string_view session_id,
                                     std::uint32_t oracle_major_version) {
  const bool cancel = action == SessionAction::kCancelQuery;
  switch (kind) {
    case EngineKind::kPostgres:
      return fmt::format("SELECT {}({})", cancel ? "pg_cancel_backend" : "pg_terminate_backend",
                         read_session_number(kind, session_id));
    case EngineKind::kMySql:
      return fmt::format("KILL {} {}", cancel ? "QUERY" : "CONNECTION", read_session_number(kind, session_id));
    case EngineKind::kSqlServer:
      // KILL has no form that stops only the statement: both actions end the
      // session.
      return fmt::format("KILL {}", read_session_number(kind, session_id));
    case EngineKind::kOracle: {
      const auto [sid, serial] = oracle_kill_session(session_id);
      if (!cancel) return fmt::format("ALTER SYSTEM KILL SESSION '{},{}' IMMEDIATE", sid, serial);
      // Only a cancel gets this far, so ending a session does not depend on the version. Major
      // version 12 is refused here, while 18 and 19 go on.
      if (oracle_major_version < 18) {
        throw core::AppError::query(
            "This Oracle server is older than 18c and cannot cancel only the running statement. End the session "
            "instead if it must stop.");
      }
      return fmt::format("ALTER SYSTEM CANCEL SQL '{},{}'", sid, serial);
    }
    case EngineKind::kSqlite: break;
  }
  // Reached for SQLite. The call must not return, since the function has no statement to give
  // back.
  refuse_sqlite_monitoring();
}

std::string_view own_session_refusal(SessionAction action) {
  return action == SessionAction::kCancelQuery ? "Cannot cancel the query on the current Quorvel connection"
                                               : "Cannot terminate the current Quorvel connection";
}

// The visit turns the provider held at run time into its names_held_sessions overload, and the
// answer decides the route.
void run_session_action(LiveConnection& connection, SessionAction action, std::string_view session_id,
                        const core::CancelToken& cancel) {
  const EngineKind kind = monitored_kind(connection);
  if (std::visit([](const auto& engine) { return names_held_sessions(engine); }, connection.provider)) {
    act_from_held_session(connection, kind, action, session_id, cancel);
  } else {
    act_from_any_session(connection, kind, action, session_id, cancel);
  }
}

}  // namespace quorvel::db::monitoring
