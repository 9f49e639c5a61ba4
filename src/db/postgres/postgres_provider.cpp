#include "db/postgres/postgres_provider.hpp"

#include "app/app_error.hpp"

namespace quorvel::db {

// The PostgreSQL engine is built in its own module; until then opening a
// PostgreSQL connection fails plainly instead of pretending to connect.
namespace {
[[noreturn]] void engine_missing() {
  throw app::AppError::connection("PostgreSQL connections are not available in this build");
}
}  // namespace

PostgresProvider open_postgres(const store::ConnectionRecord&, const std::string&) { engine_missing(); }

void check_alive(PostgresProvider&) { engine_missing(); }

QueryResult execute_script(PostgresProvider&, std::string_view, std::uint32_t, const core::CancelToken&) { engine_missing(); }

SessionRunResult execute_in_session(PostgresProvider&, std::string_view, const SessionRunRequest&) { engine_missing(); }

}  // namespace quorvel::db
