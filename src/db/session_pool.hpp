#pragma once
// A small pool of driver sessions for the engines whose clients are plain
// blocking sessions (SQL Server over ODBC, Oracle over OCI): at most N
// sessions, opened on first use, handed out one holder at a time. A lease
// goes back only when its holder says the session is clean; otherwise it is
// closed, so an abandoned request or an open transaction never reaches the
// next holder.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app_error.hpp"
#include "core/cancel.hpp"

namespace quorvel::db {

template <typename Session>
class SessionPool : public std::enable_shared_from_this<SessionPool<Session>> {
 public:
  // Opens a new session; throws app::AppError (Connection) on failure.
  using Opener = std::function<std::unique_ptr<Session>()>;

  // Holds one session. Destroying it without `give_back` closes the session.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : pool_(std::move(other.pool_)), session_(std::move(other.session_)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        discard();
        pool_ = std::move(other.pool_);
        session_ = std::move(other.session_);
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { discard(); }

    Session& operator*() const { return *session_; }
    Session* operator->() const { return session_.get(); }
    explicit operator bool() const { return session_ != nullptr; }

    // Returns the session to the pool for the next holder.
    void give_back() {
      if (pool_ && session_) pool_->put_back(std::move(session_));
      pool_.reset();
    }
    // Closes the session and frees its place.
    void discard() noexcept {
      if (pool_) pool_->forget();
      session_.reset();
      pool_.reset();
    }

   private:
    friend class SessionPool;
    Lease(std::shared_ptr<SessionPool> pool, std::unique_ptr<Session> session)
        : pool_(std::move(pool)), session_(std::move(session)) {}
    std::shared_ptr<SessionPool> pool_;
    std::unique_ptr<Session> session_;
  };

  static std::shared_ptr<SessionPool> create(std::size_t max_sessions, Opener opener) {
    return std::shared_ptr<SessionPool>(new SessionPool(max_sessions, std::move(opener)));
  }

  // A free session, or a new one while fewer than the maximum exist. Waits
  // for a holder to give one back until `deadline`; then throws the Query
  // error "Query timeout". Opening failures propagate.
  Lease acquire(const core::Deadline& deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!idle_.empty()) {
        std::unique_ptr<Session> session = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this->shared_from_this(), std::move(session));
      }
      if (open_count_ < max_sessions_) {
        ++open_count_;
        lock.unlock();
        try {
          std::unique_ptr<Session> session = opener_();
          return Lease(this->shared_from_this(), std::move(session));
        } catch (...) {
          forget();
          throw;
        }
      }
      if (deadline.at) {
        if (freed_.wait_until(lock, *deadline.at) == std::cv_status::timeout && idle_.empty() &&
            open_count_ >= max_sessions_)
          throw app::AppError::query("Query timeout");
      } else {
        freed_.wait(lock);
      }
    }
  }

  // Sessions open now, idle or lent (for tests and diagnostics).
  std::size_t open_count() const {
    std::lock_guard lock(mutex_);
    return open_count_;
  }

 private:
  SessionPool(std::size_t max_sessions, Opener opener) : max_sessions_(max_sessions), opener_(std::move(opener)) {}

  void put_back(std::unique_ptr<Session> session) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(session));
    }
    freed_.notify_one();
  }
  void forget() noexcept {
    {
      std::lock_guard lock(mutex_);
      if (open_count_ > 0) --open_count_;
    }
    freed_.notify_one();
  }

  const std::size_t max_sessions_;
  const Opener opener_;
  mutable std::mutex mutex_;  // guards idle_ and open_count_
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Session>> idle_;
  std::size_t open_count_ = 0;
};

}  // namespace quorvel::db
