#include "db/oracle/oracle_provider.hpp"

#include "app/app_error.hpp"

namespace quorvel::db {

// The Oracle engine is built in its own module; until then opening a
// Oracle connection fails plainly instead of pretending to connect.
namespace {
[[noreturn]] void engine_missing() {
  throw app::AppError::connection("Oracle connections are not available in this build");
}
}  // namespace

OracleProvider open_oracle(const store::ConnectionRecord&, const std::string&) { engine_missing(); }

void check_alive(OracleProvider&) { engine_missing(); }

QueryResult execute_script(OracleProvider&, std::string_view, std::uint32_t, const core::CancelToken&) { engine_missing(); }

SessionRunResult execute_in_session(OracleProvider&, std::string_view, const SessionRunRequest&) { engine_missing(); }

}  // namespace quorvel::db
