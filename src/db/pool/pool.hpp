#pragma once
// The connection pool of the network engines (PostgreSQL, MySQL/MariaDB, and
// later SQL Server and Oracle): at most `max_open` physical connections,
// first-come waiters, acquire time-out, idle and lifetime limits, a liveness
// check and a session hook before an idle connection is handed out, and an
// after-connect hook for new connections. Engine-neutral: the engine gives
// the opening and checking functions; the pool only counts, queues and ages.
//
// A lease goes back to the pool only through `give_back()`. A lease that is
// destroyed without it (the request failed mid-way, was cancelled or timed
// out) closes its connection: a connection whose request was abandoned may
// still carry that request's state and is never lent again.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"

namespace quorvel::db::pool {

struct PoolSettings {
  std::size_t max_open = 5;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  // Check an idle connection's liveness before handing it out.
  bool test_before_acquire = true;
};

// How old an idle connection is when it is about to be handed out.
struct ConnectionAge {
  std::chrono::steady_clock::duration age{};
  std::chrono::steady_clock::duration idle{};
};

// The engine's side of a pool. Every function is called without the pool's
// lock and may block until `deadline`.
template <typename Conn>
struct PoolHooks {
  // Opens one physical connection. Throws AppError (the driver's text).
  std::function<std::unique_ptr<Conn>(const core::Deadline& deadline)> open{};
  // Runs once on each new connection; a throw fails that connection attempt.
  std::function<void(Conn&, const core::Deadline& deadline)> after_connect{};
  // True when an idle connection still answers. Never throws.
  std::function<bool(Conn&, const core::Deadline& deadline)> is_alive{};
  // Runs on an idle connection before it is handed out; false discards it.
  // Never throws.
  std::function<bool(Conn&, const ConnectionAge& age, const core::Deadline& deadline)> before_acquire{};
  // The server's id of a new connection's session (a backend process id, a
  // thread id), kept while the connection is open so that the program can
  // tell its own sessions from others'. Never throws.
  std::function<std::string(const Conn&)> server_id{};
};

// The pool's own failure texts.
inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";

// Raises the pool's failures as AppError Connection; out of line to keep the
// error header out of this one.
[[noreturn]] void throw_pool_error(std::string_view text);
[[noreturn]] void throw_pool_cancelled();

template <typename Conn>
class Pool;

// One connection lent by a pool. Move-only.
template <typename Conn>
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      discard();
      pool_ = std::move(other.pool_);
      conn_ = std::move(other.conn_);
      created_ = other.created_;
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { discard(); }

  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }

  // Returns the connection to the pool for reuse. Call only when the
  // connection's request finished and its session is in its normal state.
  void give_back() {
    if (conn_ && pool_) pool_->release(std::move(conn_), created_);
    conn_.reset();
    pool_.reset();
  }

  // Closes the connection now and frees its place in the pool.
  void discard() {
    if (!conn_) return;
    if (pool_) pool_->forget_one(conn_.get());
    conn_.reset();
    pool_.reset();
  }

 private:
  friend class Pool<Conn>;
  Lease(std::shared_ptr<Pool<Conn>> pool, std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
  std::shared_ptr<Pool<Conn>> pool_{};
  std::unique_ptr<Conn> conn_{};
  std::chrono::steady_clock::time_point created_{};
};

// Thread-safe. Create with `make_pool`; leases keep the pool alive.
template <typename Conn>
class Pool : public std::enable_shared_from_this<Pool<Conn>> {
 public:
  Pool(PoolSettings settings, PoolHooks<Conn> hooks) : settings_(settings), hooks_(std::move(hooks)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lends a connection: an idle one that passes the liveness check and the
  // before-acquire hook, else a new one while fewer than `max_open` are open,
  // else waits in arrival order. Hand-outs start in arrival order; the checks
  // of several run side by side (a waiter whose idle connection fails its
  // check goes back to the head of the queue). Gives up at the earlier of
  // `deadline` and the pool's acquire time-out (AppError Connection
  // kPoolTimedOut), or when `cancel` fires (AppError Query "Query
  // cancelled"). Errors of opening a connection or of its after-connect hook
  // are thrown unchanged.
  Lease<Conn> acquire(const core::Deadline& deadline, const core::CancelToken* cancel = nullptr) {
    const core::Deadline until = deadline.earliest(core::Deadline::after(settings_.acquire_timeout));
    Waiter waiter;
    // Registered before the lock is taken: an already cancelled token runs
    // the wake-up at once, on this thread.
    core::CancelRegistration wake;
    if (cancel) {
      wake = cancel->on_cancel([this, &waiter] {
        std::lock_guard guard(mutex_);
        waiter.wake.notify_one();
      });
    }
    std::unique_lock lock(mutex_);
    waiters_.push_back(&waiter);
    // Leaves the queue however acquire ends, taking the lock when needed.
    struct Leave {
      Pool* pool;
      std::unique_lock<std::mutex>& lock;
      Waiter* waiter;
      ~Leave() {
        if (!lock.owns_lock()) lock.lock();
        pool->leave_queue_locked(waiter);
      }
    };
    Leave leave{this, lock, &waiter};
    for (;;) {
      if (closed_) throw_pool_error(kPoolClosed);
      if (cancel && cancel->is_cancelled()) throw_pool_cancelled();
      if (waiters_.front() == &waiter) {
        std::vector<std::unique_ptr<Conn>> expired = take_expired_locked();
        if (!idle_.empty()) {
          Idle entry = std::move(idle_.back());
          idle_.pop_back();
          // Out of the queue while the entry is checked (a round trip to the
          // server on a read-only session), so that the waiters behind take
          // the other idle connections, or open new ones, meanwhile.
          leave_queue_locked(&waiter);
          lock.unlock();
          expired.clear();
          if (usable(entry, until)) return lend(std::move(entry.conn), entry.created);
          lock.lock();
          members_.erase(entry.conn.get());
          lock.unlock();
          entry.conn.reset();
          lock.lock();
          --open_;
          // Back at the head: it came before everyone queued meanwhile.
          waiters_.push_front(&waiter);
          continue;
        }
        if (open_ < settings_.max_open) {
          ++open_;
          leave_queue_locked(&waiter);
          lock.unlock();
          expired.clear();
          try {
            std::unique_ptr<Conn> conn = hooks_.open(until);
            if (hooks_.after_connect) hooks_.after_connect(*conn, until);
            if (hooks_.server_id) {
              std::string id = hooks_.server_id(*conn);
              std::lock_guard guard(mutex_);
              members_[conn.get()] = std::move(id);
            }
            return lend(std::move(conn), std::chrono::steady_clock::now());
          } catch (...) {
            forget_one();
            throw;
          }
        }
        if (!expired.empty()) {
          lock.unlock();
          expired.clear();
          lock.lock();
          continue;
        }
      }
      if (until.at) {
        if (waiter.wake.wait_until(lock, *until.at) == std::cv_status::timeout) throw_pool_error(kPoolTimedOut);
      } else {
        waiter.wake.wait(lock);
      }
    }
  }

  // Closes the idle connections now; leases out at this time close their
  // connections when they come back. Later acquires fail.
  void close() {
    std::deque<Idle> idle;
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
      idle.swap(idle_);
      open_ -= idle.size();
      for (const Idle& entry : idle) members_.erase(entry.conn.get());
      for (Waiter* waiter : waiters_) waiter->wake.notify_one();
    }
  }

  // Physical connections open now (idle and lent).
  std::size_t open_count() const {
    std::lock_guard guard(mutex_);
    return open_;
  }
  // Callers waiting for a connection now.
  std::size_t waiting_count() const {
    std::lock_guard guard(mutex_);
    return waiters_.size();
  }
  std::size_t idle_count() const {
    std::lock_guard guard(mutex_);
    return idle_.size();
  }
  // Leases handed out since the pool was made: what a caller's share of the
  // pool's queue and checks is counted in.
  std::uint64_t hand_out_count() const {
    std::lock_guard guard(mutex_);
    return hand_outs_;
  }
  // The server ids (`PoolHooks::server_id`) of the connections open now,
  // idle and lent; empty when the engine gives none.
  std::vector<std::string> member_server_ids() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> ids;
    ids.reserve(members_.size());
    for (const auto& [conn, id] : members_) ids.push_back(id);
    return ids;
  }

 private:
  friend class Lease<Conn>;
  // One caller of `acquire` in the queue. Only the head can be served, so a
  // change wakes the head alone: woken all at once, every waiter would take
  // the lock and go back to sleep for each hand-out.
  struct Waiter {
    std::condition_variable wake{};
  };
  struct Idle {
    std::unique_ptr<Conn> conn{};
    std::chrono::steady_clock::time_point created{};
    std::chrono::steady_clock::time_point since{};
  };

  // A change that may let the head be served: a connection given back, a
  // place freed.
  void wake_head_locked() {
    if (!waiters_.empty()) waiters_.front()->wake.notify_one();
  }

  // Takes `waiter` out of the queue. A head that leaves hands the wake-up on
  // to the next waiter: a wake-up meant for it (a second connection given
  // back meanwhile, or one it gave up on) would otherwise serve no one.
  void leave_queue_locked(Waiter* waiter) {
    const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (found == waiters_.end()) return;
    const bool was_head = found == waiters_.begin();
    waiters_.erase(found);
    if (was_head) wake_head_locked();
  }

  bool expired(const Idle& entry, std::chrono::steady_clock::time_point now) const {
    return now - entry.created >= settings_.max_lifetime || now - entry.since >= settings_.idle_timeout;
  }

  // Removes the idle connections past their limits; the caller closes them
  // after dropping the lock.
  std::vector<std::unique_ptr<Conn>> take_expired_locked() {
    std::vector<std::unique_ptr<Conn>> out;
    const auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        members_.erase(it->conn.get());
        out.push_back(std::move(it->conn));
        it = idle_.erase(it);
        --open_;
      } else {
        ++it;
      }
    }
    return out;
  }

  Lease<Conn> lend(std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created) {
    {
      std::lock_guard guard(mutex_);
      ++hand_outs_;
    }
    return Lease<Conn>(this->shared_from_this(), std::move(conn), created);
  }

  bool usable(Idle& entry, const core::Deadline& until) {
    const auto now = std::chrono::steady_clock::now();
    if (settings_.test_before_acquire && hooks_.is_alive && !hooks_.is_alive(*entry.conn, until)) return false;
    if (hooks_.before_acquire &&
        !hooks_.before_acquire(*entry.conn, ConnectionAge{.age = now - entry.created, .idle = now - entry.since},
                               until)) {
      return false;
    }
    return true;
  }

  void release(std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    if (closed_ || now - created >= settings_.max_lifetime) {
      members_.erase(conn.get());
      --open_;
      wake_head_locked();
      lock.unlock();
      conn.reset();
      return;
    }
    idle_.push_back(Idle{.conn = std::move(conn), .created = created, .since = now});
    wake_head_locked();
  }

  // `conn`: the connection about to close, when it got as far as opening.
  void forget_one(const Conn* conn = nullptr) {
    std::lock_guard guard(mutex_);
    if (conn != nullptr) members_.erase(conn);
    --open_;
    wake_head_locked();
  }

  const PoolSettings settings_;
  const PoolHooks<Conn> hooks_;
  mutable std::mutex mutex_;  // guards everything below
  std::deque<Idle> idle_{};
  std::deque<Waiter*> waiters_{};  // arrival order; each lives on its acquire's stack
  std::size_t open_ = 0;
  std::uint64_t hand_outs_ = 0;
  bool closed_ = false;
  std::map<const Conn*, std::string> members_{};  // server id of each open connection
};

template <typename Conn>
std::shared_ptr<Pool<Conn>> make_pool(PoolSettings settings, PoolHooks<Conn> hooks) {
  return std::make_shared<Pool<Conn>>(settings, std::move(hooks));
}

}  // namespace quorvel::db::pool
