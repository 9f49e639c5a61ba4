#pragma once
// What every database security reader shares: the SQLite answers, the
// time-outs, result columns and flags, the Oracle dictionary fallback and the
// current-account readers. The statements of each view are in their own
// modules beside this one; cells are read with db/values/result_cells.hpp,
// rights refusals told by db/provider/server_refusal.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine.hpp"
#include "db/model/query_result.hpp"
#include "db/values/result_cells.hpp"

namespace quorvel::db {
struct LiveConnection;
}

namespace quorvel::db::security {

inline constexpr std::string_view kSqliteWriterRefusal = "A SQLite file has no users or grants.";

inline constexpr std::uint32_t kCatalogTimeoutSecs = 30;
inline constexpr std::uint32_t kAccountTimeoutSecs = 10;
inline constexpr std::uint32_t kMySqlProbeTimeoutSecs = 1;

// Throws the Query error of the readers (the server monitor's sentence) for
// a SQLite connection.
void refuse_sqlite_reader(DbType type);

// The first column named `name`, ASCII case ignored.
std::optional<std::size_t> find_result_column(const QueryResult& result, std::string_view name);

// The text of the first cell of the first row; empty when there is none.
std::string first_cell_text(const QueryResult& result);
// MySQL privilege flags: exactly "Y" or "y".
bool cell_is_yes(const ResultRow& row, std::optional<std::size_t> column);

// SQL Server principal types: E, G, S, U, X sign in; R and A are roles.
bool sqlserver_type_can_login(std::string_view type);
bool sqlserver_type_is_role(std::string_view type);

// Runs `dba_sql`; when Oracle refuses it for want of privilege (ORA-01031,
// or ORA-00942 for a view the account may not see: `is_rights_refusal`),
// runs `all_sql` instead. Throws the error that ends the run.
QueryResult query_dictionary_with_fallback(LiveConnection& connection, std::string_view dba_sql,
                                           std::string_view all_sql, std::uint32_t timeout_secs);

// The account text of "SELECT CURRENT_USER()" (10 s), as returned. Throws
// AppError.
std::string mysql_current_user(LiveConnection& connection);

struct MySqlAccount {
  std::string user{};
  std::string host{};
  bool operator==(const MySqlAccount&) const = default;
};

// Splits an account text at its last "@" and strips blanks and quotes from
// both parts; none when there is no "@" or the user part is empty.
std::optional<MySqlAccount> parse_mysql_account(std::string_view text);

// The login name of "SELECT SYSTEM_USER AS current_user" (10 s). Throws
// AppError.
std::string sqlserver_current_user(LiveConnection& connection);

}  // namespace quorvel::db::security
