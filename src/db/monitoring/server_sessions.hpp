#pragma once
// The sessions of a database server behind an open connection, and the two
// actions on another session: cancelling its running statement and ending
// it. Refuses the program's own sessions, every one of its pool included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "core/record.hpp"
#include "db/monitoring/monitor_frame.hpp"

namespace quorvel::db::monitoring {

struct ServerSession {
  std::string id{};
  std::string user{};
  std::optional<std::string> host{};
  std::optional<std::string> database{};
  std::optional<std::string> state{};
  std::optional<std::string> command{};
  std::optional<std::string> query{};
  std::optional<std::uint64_t> duration_secs{};
  bool blocking = false;
  bool is_own = false;
};

constexpr auto record_description(const ServerSession*) {
  return core::describe_record<ServerSession>(
      "ServerSession", core::field("id", &ServerSession::id), core::field("user", &ServerSession::user),
      core::field("host", &ServerSession::host), core::field("database", &ServerSession::database),
      core::field("state", &ServerSession::state), core::field("command", &ServerSession::command),
      core::field("query", &ServerSession::query), core::field("durationSecs", &ServerSession::duration_secs),
      core::field("blocking", &ServerSession::blocking), core::field("isOwn", &ServerSession::is_own));
}

enum class SessionAction { kCancelQuery, kTerminate };

// The sessions statement of each family (none for SQLite).
std::string_view session_statement(EngineKind kind);

// The sessions in the statement's order that pass `search`, at most `limit`;
// the one whose id is `own_id` is marked. Never fails.
std::vector<ServerSession> sessions_from_result(EngineKind kind, const QueryResult& result,
                                                const std::optional<std::string>& own_id,
                                                const std::optional<std::string>& search, std::uint32_t limit);

// The own-session statement (a failure marks nothing), then the sessions
// statement of the connection's family. Throws AppError when the sessions
// statement fails, and the SQLite refusal.
std::vector<ServerSession> list_server_sessions(LiveConnection& connection, const DbServerListRequest& request);

// Oracle's "sid,serial#": two unsigned 32-bit numbers around one comma,
// blanks around each allowed. Throws AppError (Query) "Invalid session id
// (expected sid,serial#)", "Invalid session sid" or "Invalid session serial#".
std::pair<std::uint32_t, std::uint32_t> oracle_kill_session(std::string_view session_id);

// The statement that carries out `action` on the session `session_id`.
// `oracle_major_version` decides Oracle's cancel: CANCEL SQL from 18 on;
// before that the cancel is refused, since only ending the session exists
// there. Throws AppError (Query) for an id the engine cannot read, and the
// SQLite refusal.
std::string session_action_statement(EngineKind kind, SessionAction action, std::string_view session_id,
                                     std::uint32_t oracle_major_version);

// The refusal of `action` on one of the program's own sessions.
std::string_view own_session_refusal(SessionAction action);

// Carries out `action` on another session: refuses the program's own
// session and, where the driver names its sessions (PostgreSQL, MySQL,
// MariaDB), every session of the connection's pool, checking and acting on
// one held session; then the read-only guard; then the statement. `cancel`
// stops the statement in flight. Throws AppError, and the SQLite refusal.
void run_session_action(LiveConnection& connection, SessionAction action, std::string_view session_id,
                        const core::CancelToken& cancel);

}  // namespace quorvel::db::monitoring
