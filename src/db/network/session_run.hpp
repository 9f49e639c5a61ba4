#pragma once
// What the PostgreSQL and MySQL executors share: the pool's session time-zone
// state, the zone-name check, and the failure of one statement of a run
// (which the provider layer turns into its numbered message).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/cancel.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/model/engine_profile.hpp"
#include "db/model/query_result.hpp"

namespace quorvel::db::network {

// One per PostgreSQL or MySQL pool, shared by the pool's before-acquire hook
// and the executors. `dirty` says that some run changed a session's zone and
// was not seen to put it back; it only ever goes from false to true.
struct SessionZoneState {
  std::mutex mutex{};
  std::optional<std::string> saved_zone{};  // guarded by `mutex`; MySQL only
  std::atomic<bool> dirty{false};

  // Stores `zone` when no zone is saved yet; the first one stays.
  void remember_zone(const std::string& zone) {
    std::lock_guard guard(mutex);
    if (!saved_zone) saved_zone = zone;
  }
  std::optional<std::string> saved() {
    std::lock_guard guard(mutex);
    return saved_zone;
  }
};

// Marks the pool dirty when a run ends with its session zone still changed.
class ZoneGuard {
 public:
  explicit ZoneGuard(SessionZoneState& state) : state_(state) {}
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;
  ~ZoneGuard() {
    if (armed_) state_.dirty.store(true);
  }
  void arm() { armed_ = true; }
  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  SessionZoneState& state_;
  bool armed_ = false;
};

// True when `zone` may be placed between the quotes of a SET statement:
// 1 to 64 bytes of ASCII letters, digits and + - / : _ only.
bool is_valid_session_time_zone(std::string_view zone);

// Called before statement `current` (from 1) of `total` runs.
using StatementProgress = std::function<void(std::uint32_t current, std::uint32_t total, std::string_view statement)>;

// How a PostgreSQL or MySQL run of already split statements goes.
struct RunRequest {
  std::uint32_t timeout_secs = 1;  // 0 counts as 1
  StatementProgress progress{};
  std::optional<SessionTimeZone> time_zone{};
  const core::CancelToken* cancel = nullptr;
};

// What such a run gives: its result, the zone it applied, and its length.
struct RunOutcome {
  QueryResult result{};
  std::optional<std::string> applied_zone{};
  std::uint64_t execution_time_ms = 0;  // from the start of the run to its end
};

// Statement `index` (from 0) of a run failed with `error`; statements before
// it stay applied. Thrown by the executors' statement loops.
struct StatementFailure : std::exception {
  StatementFailure(std::size_t failed_index, core::AppError failure)
      : index(failed_index), error(std::move(failure)) {}
  const char* what() const noexcept override { return error.what(); }
  std::size_t index;
  core::AppError error;
};

// What a statement loop keeps: the last row set, and the saturating sum of
// the other statements' counts.
template <typename Rows>
struct StatementLoop {
  std::optional<Rows> kept{};
  std::uint64_t affected = 0;
};

// Runs `statements` in order with `run_one(statement) -> Rows` (Rows has
// `has_row_set` and `affected`), calling `progress` before each. A statement
// that throws AppError stops the loop: `before_failure()` runs (to put the
// session back), then StatementFailure is thrown with its index.
template <typename Rows, typename RunOne, typename BeforeFailure>
StatementLoop<Rows> run_statement_loop(const std::vector<std::string>& statements, const StatementProgress& progress,
                                       RunOne&& run_one, BeforeFailure&& before_failure) {
  StatementLoop<Rows> loop;
  const auto total = static_cast<std::uint32_t>(statements.size());
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (progress) progress(static_cast<std::uint32_t>(i + 1), total, statements[i]);
    try {
      Rows rows = run_one(statements[i]);
      if (rows.has_row_set) {
        loop.kept = std::move(rows);
      } else {
        loop.affected = saturating_add(loop.affected, rows.affected);
      }
    } catch (const core::AppError& error) {
      before_failure();
      throw StatementFailure(i, error);
    }
  }
  return loop;
}

// The error that stops a run on a read-only connection once a statement
// left its session no longer read-only (a user function can switch the
// session's default); the connection is then closed, never lent again.
core::AppError read_only_lost_error();

// The most rows a row set keeps; one more marks it truncated.
inline constexpr std::size_t kRowCap = 10'000;

// The statement's first word in upper case as `engine` reads it: comments
// as the engine ends them, opening parentheses passed; "" when none.
std::string leading_keyword(std::string_view statement, EngineKind engine);

// True for statements that only read, so stopping them early on the server
// cannot undo anything: SELECT, TABLE, VALUES, SHOW (MySQL also WITH, which
// cannot lead a data-changing statement there), read as `engine` reads them.
bool is_plain_read(std::string_view statement, EngineKind engine, bool with_counts);

}  // namespace quorvel::db::network
