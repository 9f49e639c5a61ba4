#pragma once
// Cancellation tokens and deadlines carried by every long operation.
//
// A token is shared between the party that may cancel (a `cancel_query`
// call, a deadline timer, the application's exit) and the operation, which
// polls `is_cancelled` between steps and registers an interrupt (PQcancel,
// sqlite3_interrupt, ...) for the step that blocks in a driver.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel::core {

class CancelToken;

// Keeps an interrupt registered while alive; unregisters on destruction.
// After destruction the interrupt is guaranteed not to run any more.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  friend class CancelToken;
  struct State;
  CancelRegistration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  void release();
  std::shared_ptr<State> state_;
  std::uint64_t id_ = 0;
};

// Copies share one cancellation state. Thread-safe.
class CancelToken {
 public:
  CancelToken();

  // Cancels once; later calls do nothing. Runs the registered interrupts on
  // the calling thread, one at a time, with no lock of the token held: an
  // interrupt may take locks whose holders call `is_cancelled`.
  void cancel() const;
  // Never blocks.
  bool is_cancelled() const;

  // Registers `interrupt` to run when the token is cancelled; runs it at once
  // when the token is already cancelled. The interrupt must not throw.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> interrupt) const;

 private:
  std::shared_ptr<CancelRegistration::State> state_;
};

// Waits `delay` on the calling thread, or less when `cancel` fires first (at
// once when it already has). Returns false when cancelled.
bool sleep_unless_cancelled(const CancelToken& cancel, std::chrono::steady_clock::duration delay);

// A point in time after which an operation gives up; none means no limit.
struct Deadline {
  std::optional<std::chrono::steady_clock::time_point> at{};

  static Deadline none() { return {}; }
  static Deadline after(std::chrono::steady_clock::duration delay) {
    return Deadline{.at = std::chrono::steady_clock::now() + delay};
  }
  bool expired() const { return at && std::chrono::steady_clock::now() >= *at; }
  // Time left, zero when expired, none when there is no limit.
  std::optional<std::chrono::milliseconds> remaining() const;
  // The earlier of two deadlines.
  Deadline earliest(const Deadline& other) const;
};

}  // namespace quorvel::core
