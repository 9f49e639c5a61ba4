#pragma once
// One open SQLite database file shared by every operation of a connection:
// the lock that serialises all work on it, and the interrupt that stops the
// statement in flight from another thread without that lock. Not for the
// local store (store/sqlite.hpp).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace quorvel::db {

// What a waiting caller uses to stop one run: set before the interrupt so
// that a run between two statements sees it too.
struct SqliteRunStop {
  std::atomic<bool> requested{false};
};

// Thrown by work that saw its stop requested (between statements, or a
// statement that ended with SQLITE_INTERRUPT while the stop was set). Not a
// fault of the connection: it stays usable.
struct SqliteRunStopped {};

class SqliteConnection {
 public:
  // Takes ownership of an open handle.
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();  // closes; a close error is ignored

  // Runs `work(sqlite3*)` holding the connection lock for its whole run,
  // with `stop` armed for the run's statements. An exception that is neither
  // an AppError nor SqliteRunStopped leaves the connection poisoned: later calls fail with
  // Query "The SQLite connection is unavailable".
  template <typename Work>
  auto with_lock(const std::shared_ptr<SqliteRunStop>& stop, Work&& work) {
    std::lock_guard lock(run_mutex_);
    throw_if_poisoned();
    ActiveRun active(*this, stop);
    try {
      return std::forward<Work>(work)(db_);
    } catch (...) {
      poison_unless_app_error();
      throw;
    }
  }

  // Interrupts whatever statement runs on the connection now (the plain
  // interrupt handle); does nothing once the connection is closed.
  void interrupt();

  // Stops the run that armed `stop`: sets its flag and interrupts the
  // connection only while that run holds it, so another run is never hit.
  void stop_run(const std::shared_ptr<SqliteRunStop>& stop);

 private:
  class ActiveRun {
   public:
    ActiveRun(SqliteConnection& owner, const std::shared_ptr<SqliteRunStop>& stop);
    ~ActiveRun();
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;

   private:
    SqliteConnection& owner_;
  };

  void throw_if_poisoned() const;
  void poison_unless_app_error();

  sqlite3* db_;
  std::mutex run_mutex_;  // the connection lock; guards db_ use and poisoned_
  bool poisoned_ = false;
  std::mutex interrupt_mutex_;  // guards active_stop_
  std::shared_ptr<SqliteRunStop> active_stop_;
};

}  // namespace quorvel::db
