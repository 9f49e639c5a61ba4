// Engines whose catalog readers and sessions are not part of this build
// yet: every browsing and editing operation on them fails with a clear
// connection error instead of reaching a driver that is not there.

#include "app/app_error.hpp"
#include "db/provider/engine_ops.hpp"

namespace quorvel::db {
namespace {

[[noreturn]] void pending(std::string_view engine) {
  throw app::AppError::connection(std::string(engine) + " browsing and row editing are not available in this build yet");
}

}  // namespace

// Oracle
std::string engine_table_definition(OracleProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("Oracle");
}
void with_engine_session(OracleProvider&, const core::CancelToken&, const EngineSessionWork&) { pending("Oracle"); }

// SQL Server
std::string engine_table_definition(SqlServerProvider&, std::string_view, std::string_view, const core::CancelToken&) {
  pending("SQL Server");
}
void with_engine_session(SqlServerProvider&, const core::CancelToken&, const EngineSessionWork&) { pending("SQL Server"); }

}  // namespace quorvel::db
