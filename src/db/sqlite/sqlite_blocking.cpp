#include "db/sqlite/sqlite_blocking.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/model/statement_run.hpp"

namespace quorvel::db {

namespace {

enum class Phase { kQueued, kRunning, kDone };

struct RunState {
  std::mutex mutex;  // guards every field below
  std::condition_variable changed;
  Phase phase = Phase::kQueued;
  bool abandoned = false;  // the waiter gave up before the work started
  bool stopped = false;    // the work ended because its stop was requested
  std::exception_ptr failure{};
};

// Rethrows what the work ended with, when anything: an AppError unchanged,
// anything else as a Query error with its text.
void rethrow_work_failure(const std::exception_ptr& failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const core::AppError&) {
    throw;
  } catch (const std::exception& error) {
    throw core::AppError::query(error.what());
  } catch (...) {
    throw core::AppError::query("The SQLite task failed");
  }
}

}  // namespace

void throw_if_stop_requested(const SqliteRunStop& stop) {
  if (stop.requested.load()) throw SqliteRunStopped{};
}

void run_sqlite_blocking(const SqliteProvider& provider, std::uint32_t timeout_secs, const core::CancelToken& cancel,
                         std::function<void(sqlite3* db, const SqliteRunStop& stop)> work) {
  auto state = std::make_shared<RunState>();
  auto stop = std::make_shared<SqliteRunStop>();
  std::shared_ptr<SqliteConnection> connection = provider.connection;

  provider.runtime->spawn_blocking([state, stop, connection, work = std::move(work)] {
    std::exception_ptr failure;
    bool stopped = false;
    try {
      connection->with_lock(stop, [&](sqlite3* db) {
        {
          std::lock_guard lock(state->mutex);
          if (state->abandoned) return;
          state->phase = Phase::kRunning;
        }
        work(db, *stop);
      });
    } catch (const SqliteRunStopped&) {
      stopped = true;
    } catch (...) {
      // An interrupt that lands while a statement is being prepared fails
      // the prepare with SQLite's own "interrupted"; it is still our stop.
      if (stop->requested.load()) {
        stopped = true;
      } else {
        failure = std::current_exception();
      }
    }
    std::lock_guard lock(state->mutex);
    state->phase = Phase::kDone;
    state->stopped = stopped;
    // Handed over, not shared: the waiting side takes it out, so this thread
    // never touches the error once the waiter may be rethrowing it.
    state->failure = std::move(failure);
    state->changed.notify_all();
  });

  const core::CancelRegistration wake_on_cancel = cancel.on_cancel([state] {
    std::lock_guard lock(state->mutex);
    state->changed.notify_all();
  });

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(effective_timeout_secs(timeout_secs));
  std::unique_lock lock(state->mutex);
  const bool finished = state->changed.wait_until(
      lock, deadline, [&] { return state->phase == Phase::kDone || cancel.is_cancelled(); }) &&
                        state->phase == Phase::kDone;
  if (!finished) {
    const core::AppError reason = cancel.is_cancelled() ? core::AppError::query_cancelled() : core::AppError::query_timeout();
    if (state->phase == Phase::kQueued) {
      // Still waiting for the connection: it will never run.
      state->abandoned = true;
      throw reason;
    }
    lock.unlock();
    connection->stop_run(stop);
    lock.lock();
    state->changed.wait(lock, [&] { return state->phase == Phase::kDone; });
    if (state->stopped) throw reason;
    rethrow_work_failure(std::exchange(state->failure, nullptr));
    return;
  }
  rethrow_work_failure(std::exchange(state->failure, nullptr));
}

}  // namespace quorvel::db
