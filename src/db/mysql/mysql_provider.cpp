#include "db/mysql/mysql_provider.hpp"

#include <vector>

#include "app/app_error.hpp"
#include "db/provider/read_only_guard.hpp"
#include "db/sql_split/sql_split.hpp"
#include "db/statement_frame.hpp"
#include "store/records.hpp"

namespace quorvel::db {
namespace {

// Runs the split statements; a failing one becomes the numbered message of
// the statement frame.
mysql::MyRunOutcome run_split(const MySqlProvider& provider, std::string_view sql, mysql::MyRunRequest request) {
  if (provider.read_only) check_read_only_session_sql(sql);
  const std::vector<std::string> statements = split_sql_statements(sql);
  try {
    return mysql::my_run_statements(provider.handle, statements, request);
  } catch (const pool::StatementFailure& failure) {
    throw app::AppError::query(format_statement_error(failure.index, statements.size(), statements[failure.index],
                                                      failure.error.display()));
  }
}

}  // namespace

MySqlProvider open_mysql(const store::ConnectionRecord& record, const std::string& password) {
  mysql::MyOpened opened = mysql::my_engine_connect(record, password);
  return MySqlProvider{.info = opened.info, .handle = opened.handle, .timeout_secs = opened.handle.timeout_secs,
                       .read_only = record.read_only};
}

void check_alive(MySqlProvider& provider) { mysql::my_check_alive(provider.handle); }

QueryResult execute_script(MySqlProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel) {
  auto outcome = run_split(provider, sql, mysql::MyRunRequest{.timeout_secs = timeout_secs, .cancel = &cancel});
  outcome.result.execution_time_ms = outcome.execution_time_ms;
  return std::move(outcome.result);
}

SessionRunResult execute_in_session(MySqlProvider& provider, std::string_view sql, const SessionRunRequest& request) {
  auto outcome = run_split(provider, sql,
                           mysql::MyRunRequest{.timeout_secs = request.timeout_secs,
                                        .progress = request.progress,
                                        .time_zone = request.time_zone,
                                        .cancel = &request.cancel});
  outcome.result.execution_time_ms = outcome.execution_time_ms;
  return SessionRunResult{.result = std::move(outcome.result), .session_time_zone = std::move(outcome.applied_zone)};
}

}  // namespace quorvel::db
