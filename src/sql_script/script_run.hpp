#pragma once
// Running an SQL script file statement by statement on one engine session,
// with or without one enclosing transaction, stopping at the first failure or
// going on: the engine-neutral frame of `execute_sql_script`. The engines
// plug in through `ScriptSession`; the command (commands/) reads the file,
// applies the read-only guard and sends the messages.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db {
struct ScriptShape;
}

namespace quorvel::sql_script {

struct ExecuteSqlScriptRequest {
  std::string connection_id{};
  std::string file_path{};
  bool stop_on_error = true;
  bool wrap_in_transaction = false;
};

constexpr auto record_description(const ExecuteSqlScriptRequest*) {
  using R = ExecuteSqlScriptRequest;
  return core::describe_record<R>("ExecuteSqlScriptRequest", core::required("connectionId", &R::connection_id),
                                  core::required("filePath", &R::file_path),
                                  core::field("stopOnError", &R::stop_on_error),
                                  core::field("wrapInTransaction", &R::wrap_in_transaction));
}

struct ScriptSummary {
  std::uint32_t total_statements = 0;
  std::uint32_t executed = 0;
  std::uint64_t rows_affected = 0;
  std::optional<std::uint32_t> failed_at{};  // from 1
  std::optional<std::string> error{};
  std::uint64_t duration_ms = 0;
  bool operator==(const ScriptSummary&) const = default;
};

constexpr auto record_description(const ScriptSummary*) {
  using S = ScriptSummary;
  return core::describe_record<S>("ScriptSummary", core::field("totalStatements", &S::total_statements),
                                  core::field("executed", &S::executed), core::field("rowsAffected", &S::rows_affected),
                                  core::field("failedAt", &S::failed_at), core::field("error", &S::error),
                                  core::field("durationMs", &S::duration_ms));
}

// One message on the script's channel: "progress" before a statement,
// "done" with the summary at the end.
struct ScriptProgressEvent {
  std::string type{};
  std::optional<std::uint32_t> current{};
  std::optional<std::uint32_t> total{};
  std::optional<std::string> preview{};
  std::optional<ScriptSummary> result{};
};

constexpr auto record_description(const ScriptProgressEvent*) {
  using E = ScriptProgressEvent;
  return core::describe_record<E>("ScriptProgressEvent", core::field("type", &E::type),
                                  core::field("current", &E::current), core::field("total", &E::total),
                                  core::field("preview", &E::preview), core::field("result", &E::result));
}

// What one statement did.
struct StatementOutcome {
  bool returned_rows = false;
  std::optional<std::uint64_t> rows_affected{};
};

// One engine connection held for a whole run. Every call throws core::AppError
// on failure; the run is single-threaded.
class ScriptSession {
 public:
  virtual ~ScriptSession() = default;
  virtual StatementOutcome run(std::string_view statement) = 0;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
};

// Takes the engine's connection for a run and calls `work` once with a
// session on it. Throws core::AppError when no connection can be had; what
// `work` throws passes through.
using ScriptSessionHolder = std::function<void(const std::function<void(ScriptSession&)>& work)>;

using ScriptProgress = std::function<void(std::uint32_t current, std::uint32_t total, std::string_view statement)>;

struct ScriptRunOptions {
  bool wrap_in_transaction = false;
  bool stop_on_error = true;
  ScriptProgress progress{};
  // True once the run's deadline has passed: a failure then ends the run
  // with "Query timeout" instead of being recorded.
  std::function<bool()> timed_out{};
};

// Runs the statements of `shape` on the session that `hold_session` gives,
// announcing them through `options.progress` as `shape` says (all before the
// connection is taken in a transaction run). A statement failure is part of
// the summary (its number and the framed message). In a transaction the
// first failure rolls everything back, and where `shape` says so a failing
// BEGIN, COMMIT or connection ends the run the same way: BEGIN and the
// connection at the first statement, COMMIT at the last. Other failures
// around the statements, and the deadline, throw core::AppError.
ScriptSummary run_script_statements(const db::ScriptShape& shape, const ScriptSessionHolder& hold_session,
                                    const ScriptRunOptions& options);

// The text without a UTF-8 byte-order mark at its start.
std::string_view strip_byte_order_mark(std::string_view text);

}  // namespace quorvel::sql_script
