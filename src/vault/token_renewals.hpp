#pragma once
// The work that reads a stored token, sends it and writes the vault on what
// came back (a renewal, a sign-in refused by the service): renewals of one
// entry serialised, and none of that work ever crossing a profile switch. A
// switch cancels the work in flight and waits for it before the vault is
// pointed elsewhere, so what it writes lands in the profile it began in.
// Not for reading or writing entries; the vault does that.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "core/cancellable_mutex.hpp"
#include "core/keyed_mutex_table.hpp"

namespace quorvel::vault {

class TokenRenewals;

// One piece of token work, registered until it goes. `cancel()` is the
// token its exchanges must use: it fires with the caller's cancel and when
// a profile switch begins. Work that holds nothing (`held()` false) was
// refused: its caller's cancel fired first, or a switch was under way.
class TokenWork {
 public:
  TokenWork() = default;
  TokenWork(TokenWork&& other) noexcept;
  TokenWork& operator=(TokenWork&&) = delete;
  TokenWork(const TokenWork&) = delete;
  TokenWork& operator=(const TokenWork&) = delete;
  ~TokenWork();

  bool held() const { return owner_ != nullptr; }
  const core::CancelToken& cancel() const { return cancel_; }

 private:
  friend class TokenRenewals;
  TokenRenewals* owner_ = nullptr;
  std::uint64_t id_ = 0;
  core::CancelToken cancel_{};
  core::CancelRegistration link_{};  // the caller's cancel fires cancel_
  std::shared_ptr<core::CancellableMutex> mutex_{};
  std::optional<core::CancellableLock> lock_{};  // a renewal's, released first
};

class TokenRenewals {
 public:
  // Held by a profile switch; new work is refused until it goes.
  class SwitchHold {
   public:
    SwitchHold(SwitchHold&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    SwitchHold& operator=(SwitchHold&&) = delete;
    SwitchHold(const SwitchHold&) = delete;
    SwitchHold& operator=(const SwitchHold&) = delete;
    ~SwitchHold();

   private:
    friend class TokenRenewals;
    explicit SwitchHold(TokenRenewals* owner) : owner_(owner) {}
    TokenRenewals* owner_;
  };

  // Work that uses the stored token of `entry` and may remove it, beside
  // other such work. Returns at once.
  TokenWork use(std::string_view entry, const core::CancelToken& cancel);

  // Work that renews `entry`: waits until no other renewal of it holds the
  // lock, so a refresh token is spent once. The wait ends early when
  // `cancel` fires or a switch begins; the work then holds nothing.
  TokenWork renew(std::string_view entry, const core::CancelToken& cancel);

  // For a profile switch: cancels all token work in flight or waiting,
  // waits until it has let go and refuses new work until the hold goes.
  // Holds may nest. Never throws.
  [[nodiscard]] SwitchHold cancel_and_hold();

  // How many pieces of work on `entry` run or wait.
  std::size_t work_for_test(std::string_view entry);

 private:
  friend class TokenWork;
  struct Entry {
    std::string entry{};
    core::CancelToken cancel{};
  };
  TokenWork enter(std::string_view entry, const core::CancelToken& cancel);
  void leave(std::uint64_t id);
  void end_switch();

  std::mutex mutex_;  // guards the members below
  std::condition_variable left_;
  std::map<std::uint64_t, Entry> work_{};
  std::size_t switches_ = 0;
  std::uint64_t next_id_ = 1;
  core::KeyedMutexTable<core::CancellableMutex> renewal_locks_{};  // one per entry
};

}  // namespace quorvel::vault
