#pragma once
// What every server monitoring command shares: the request records, the
// engine family of a connection, the 20-second reader, the limit and search
// rules, the program's own session id and the MySQL status and variable
// maps. Each view's statements live in their own module beside this one;
// connection resolution is the command layer's. Cells are read with
// db/values/result_cells.hpp, rights refusals told by
// db/provider/server_refusal.hpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine.hpp"
#include "db/model/engine_profile.hpp"
#include "db/model/query_result.hpp"
#include "db/values/result_cells.hpp"

namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::db::monitoring {

// The request of the four list commands.
struct DbServerListRequest {
  std::string connection_id{};
  std::optional<std::string> search{};
  std::optional<std::uint32_t> limit{};
};

constexpr auto record_description(const DbServerListRequest*) {
  return core::describe_record<DbServerListRequest>(
      "DbServerListRequest", core::required("connectionId", &DbServerListRequest::connection_id),
      core::field("search", &DbServerListRequest::search), core::field("limit", &DbServerListRequest::limit));
}

// The request of cancelling a query or ending a session.
struct DbServerSessionActionRequest {
  std::string connection_id{};
  std::string session_id{};
};

constexpr auto record_description(const DbServerSessionActionRequest*) {
  return core::describe_record<DbServerSessionActionRequest>(
      "DbServerSessionActionRequest", core::required("connectionId", &DbServerSessionActionRequest::connection_id),
      core::required("sessionId", &DbServerSessionActionRequest::session_id));
}

inline constexpr std::uint32_t kMonitorTimeoutSecs = 20;

inline constexpr std::string_view kSqliteRefusal =
    "A SQLite file has no server: there are no sessions, locks, users or grants to show.";

// Throws AppError (Query) kSqliteRefusal: a SQLite file has no server.
[[noreturn]] void refuse_sqlite_monitoring();

// The statement family of `connection`: its provider's kind (MySQL and
// MariaDB share one). Throws refuse_sqlite_monitoring's error for SQLite.
EngineKind monitored_kind(const LiveConnection& connection);

// The caller's limit as used: none gives 200, 0 gives 1, above 500 gives 500.
std::uint32_t effective_limit(std::optional<std::uint32_t> limit);

// Runs one reader statement with the 20-second time-out, no read-only rule.
// Throws AppError.
QueryResult monitor_query(LiveConnection& connection, std::string_view sql);

// Whether a record whose search text is `text` passes `search` (none, or
// blank after trimming, lets everything through; else an ASCII
// case-insensitive substring test).
bool search_matches(std::string_view text, const std::optional<std::string>& search);

// The own-session statement of each family (none for SQLite).
std::string_view current_session_statement(EngineKind kind);

// The id of the session that answers the own-session statement of `kind`,
// in the form of the sessions list; none when the answer is empty. Throws
// AppError.
std::optional<std::string> current_session_id(LiveConnection& connection, EngineKind kind);

// Variable name to value text, names as the server spells them.
using MySqlVariables = std::map<std::string, std::string, std::less<>>;

// The maps of "SHOW GLOBAL STATUS" and "SHOW GLOBAL VARIABLES"; a later row
// of the same name wins; empty when the columns are missing. Throws
// AppError when the statement fails.
MySqlVariables mysql_global_status(LiveConnection& connection);
MySqlVariables mysql_global_variables(LiveConnection& connection);
// The same map from a result already read.
MySqlVariables mysql_variable_map(const QueryResult& result);

}  // namespace quorvel::db::monitoring
