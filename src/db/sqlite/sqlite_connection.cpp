#include "db/sqlite/sqlite_connection.hpp"

#include <sqlite3.h>

#include "core/app_error.hpp"

namespace quorvel::db {

namespace {

// Called by SQLite every few hundred virtual-machine steps of the running
// statement: a non-zero answer stops it with SQLITE_INTERRUPT. This catches
// a stop that arrived just before the statement began, which
// sqlite3_interrupt alone would miss (SQLite clears its flag when a
// statement starts on an idle connection).
int stop_requested(void* stop) {
  return static_cast<SqliteRunStop*>(stop)->requested.load(std::memory_order_relaxed) ? 1 : 0;
}

constexpr int kProgressSteps = 1000;

}  // namespace

SqliteConnection::~SqliteConnection() {
  std::lock_guard lock(interrupt_mutex_);
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqliteConnection::ActiveRun::ActiveRun(SqliteConnection& owner, const std::shared_ptr<SqliteRunStop>& stop)
    : owner_(owner) {
  std::lock_guard lock(owner_.interrupt_mutex_);
  owner_.active_stop_ = stop;
  if (stop) sqlite3_progress_handler(owner_.db_, kProgressSteps, &stop_requested, stop.get());
}

SqliteConnection::ActiveRun::~ActiveRun() {
  std::lock_guard lock(owner_.interrupt_mutex_);
  if (owner_.active_stop_) sqlite3_progress_handler(owner_.db_, 0, nullptr, nullptr);
  owner_.active_stop_.reset();
}

void SqliteConnection::interrupt() {
  std::lock_guard lock(interrupt_mutex_);
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

void SqliteConnection::stop_run(const std::shared_ptr<SqliteRunStop>& stop) {
  stop->requested.store(true);
  std::lock_guard lock(interrupt_mutex_);
  if (db_ != nullptr && active_stop_ == stop) sqlite3_interrupt(db_);
}

void SqliteConnection::throw_if_poisoned() const {
  if (poisoned_) throw core::AppError::query("The SQLite connection is unavailable");
}

void SqliteConnection::poison_unless_app_error() {
  try {
    throw;
  } catch (const core::AppError&) {
    // Our own errors leave the connection in a known state.
  } catch (const SqliteRunStopped&) {
    // So does a stop: SQLite ended the statement cleanly.
  } catch (...) {
    poisoned_ = true;
  }
}

}  // namespace quorvel::db
