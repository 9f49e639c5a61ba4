#include "db/sqlite/sqlite_provider.hpp"

#include "app/app_error.hpp"

namespace quorvel::db {

namespace {
[[noreturn]] void engine_missing() {
  throw app::AppError::connection("SQLite connections are not available in this build yet");
}
}  // namespace

SqliteProvider open_sqlite(const store::ConnectionRecord&, const std::string&) { engine_missing(); }
void check_alive(SqliteProvider&) { engine_missing(); }
QueryResult execute_script(SqliteProvider&, std::string_view, std::uint32_t, const core::CancelToken&) {
  engine_missing();
}
SessionRunResult execute_in_session(SqliteProvider&, std::string_view, const SessionRunRequest&) {
  engine_missing();
}

}  // namespace quorvel::db
