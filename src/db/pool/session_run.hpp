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

#include "app/app_error.hpp"

namespace quorvel::db::pool {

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

// Statement `index` (from 0) of a run failed with `error`; statements before
// it stay applied. Thrown by the executors' statement loops.
struct StatementFailure : std::exception {
  StatementFailure(std::size_t failed_index, app::AppError failure)
      : index(failed_index), error(std::move(failure)) {}
  const char* what() const noexcept override { return error.what(); }
  std::size_t index;
  app::AppError error;
};

// The texts of a run that stopped early.
inline constexpr std::string_view kTimeoutText = "Query timeout";
inline constexpr std::string_view kCancelledText = "Query cancelled";

// The most rows a row set keeps; one more marks it truncated.
inline constexpr std::size_t kRowCap = 10'000;

// True for statements that only read, so stopping them early on the server
// cannot undo anything: SELECT, TABLE, VALUES, SHOW (MySQL also WITH, which
// cannot lead a data-changing statement there).
bool is_plain_read(std::string_view statement, bool with_counts);

}  // namespace quorvel::db::pool
