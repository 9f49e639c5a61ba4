#include "db/sqlserver/sqlserver_provider.hpp"

#include "app/app_error.hpp"

namespace quorvel::db {

// The SQL Server engine is built in its own module; until then opening a
// SQL Server connection fails plainly instead of pretending to connect.
namespace {
[[noreturn]] void engine_missing() {
  throw app::AppError::connection("SQL Server connections are not available in this build");
}
}  // namespace

SqlServerProvider open_sqlserver(const store::ConnectionRecord&, const std::string&) { engine_missing(); }

void check_alive(SqlServerProvider&) { engine_missing(); }

QueryResult execute_script(SqlServerProvider&, std::string_view, std::uint32_t, const core::CancelToken&) { engine_missing(); }

SessionRunResult execute_in_session(SqlServerProvider&, std::string_view, const SessionRunRequest&) { engine_missing(); }

}  // namespace quorvel::db
