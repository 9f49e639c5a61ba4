#include "db/mysql/mysql_provider.hpp"

#include "app/app_error.hpp"

namespace quorvel::db {

// The MySQL and MariaDB engine is built in its own module; until then opening a
// MySQL and MariaDB connection fails plainly instead of pretending to connect.
namespace {
[[noreturn]] void engine_missing() {
  throw app::AppError::connection("MySQL and MariaDB connections are not available in this build");
}
}  // namespace

MySqlProvider open_mysql(const store::ConnectionRecord&, const std::string&) { engine_missing(); }

void check_alive(MySqlProvider&) { engine_missing(); }

QueryResult execute_script(MySqlProvider&, std::string_view, std::uint32_t, const core::CancelToken&) { engine_missing(); }

SessionRunResult execute_in_session(MySqlProvider&, std::string_view, const SessionRunRequest&) { engine_missing(); }

}  // namespace quorvel::db
