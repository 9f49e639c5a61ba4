#pragma once
// What every server monitoring command shares: the request records, the
// engine families, the 20-second reader, the cell readers, the limit and
// search rules, the permission test, the program's own session id and the
// MySQL status and variable maps. Each view's statements live in their own
// module beside this one; connection resolution is the command layer's.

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
#include "db/model/query_result.hpp"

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

// The statement families: MySQL and MariaDB share one.
enum class MonitorEngine { kPostgres, kMySql, kOracle, kSqlServer };

inline constexpr std::uint32_t kMonitorTimeoutSecs = 20;

inline constexpr std::string_view kSqliteRefusal =
    "A SQLite file has no server: there are no sessions, locks, users or grants to show.";

// The family of a saved connection's type. Throws AppError (Query)
// kSqliteRefusal for SQLite.
MonitorEngine monitor_engine(DbType type);

// The caller's limit as used: none gives 200, 0 gives 1, above 500 gives 500.
std::uint32_t effective_limit(std::optional<std::uint32_t> limit);

// Runs one reader statement with the 20-second time-out, no read-only rule.
// Throws AppError.
QueryResult monitor_query(LiveConnection& connection, std::string_view sql);

// The first column whose name equals `name` with ASCII letters folded.
std::optional<std::size_t> column_index(const std::vector<std::string>& columns, std::string_view name);

using ResultRow = std::vector<core::RawJson>;

// The cell at `index` of `row`; none when the column was not found or the
// row is too short.
const core::RawJson* cell_at(const ResultRow& row, std::optional<std::size_t> index);

// A missing cell gives the empty text (callers that need "no value" test
// the column themselves).
std::string cell_text(const ResultRow& row, std::optional<std::size_t> index);
// The text of the cell, or none when it is missing.
std::optional<std::string> optional_cell_text(const ResultRow& row, std::optional<std::size_t> index);
// Unsigned integers as they are, other numbers cut toward zero and held to
// 0..2^64-1, texts of an optional "+" and digits; anything else none.
std::optional<std::uint64_t> cell_as_u64(const ResultRow& row, std::optional<std::size_t> index);
// Numbers as floats, texts in the standard decimal float syntax.
std::optional<double> cell_as_f64(const ResultRow& row, std::optional<std::size_t> index);
// Booleans, integers other than 0 (unsigned above 2^63-1 excepted) and the
// texts 1, t, true in any case.
bool cell_is_true(const ResultRow& row, std::optional<std::size_t> index);

// The unsigned decimal reading of a text: an optional "+", then digits only;
// none on anything else or overflow.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);
// The standard decimal float reading of a whole text (sign, fraction,
// exponent, inf, infinity, nan); none when it does not parse.
std::optional<double> parse_f64_text(std::string_view text);

// Whether a record whose search text is `text` passes `search` (none, or
// blank after trimming, lets everything through; else an ASCII
// case-insensitive substring test).
bool search_matches(std::string_view text, const std::optional<std::string>& search);

// Whether an error's display text means missing rights.
bool is_permission_error(std::string_view display_text);

// The own-session statement of each family.
std::string_view current_session_statement(MonitorEngine engine);

// The id of the session that answers the own-session statement, in the form
// of the sessions list; none when the answer is empty. Throws AppError.
std::optional<std::string> current_session_id(LiveConnection& connection, MonitorEngine engine);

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
