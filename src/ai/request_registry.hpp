#pragma once
// Running requests by the id the front end chose, so that a cancel command
// naming the same id reaches them, whichever of the two arrives first. A
// cancel that finds nothing running is remembered for sixty seconds and
// fires the next registration of that id. Two of these live in AppState:
// assistant requests and queries.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/cancel.hpp"

namespace quorvel::ai {

inline constexpr std::chrono::seconds kEarlyCancelLifetime{60};

// What a registration hands back: the token to watch, and the ticket that
// unregistering must show so that only this registration is removed.
struct RequestRegistration {
  core::CancelToken token{};
  std::uint64_t ticket = 0;  // 0: not entered in the registry
};

class AiRequestRegistry {
 public:
  using Clock = std::chrono::steady_clock;

  // Registers a request under `id`. An early cancel for `id` is consumed and
  // the token comes back already cancelled (not entered). A request already
  // running under `id` is replaced and cancelled.
  RequestRegistration register_request(const std::string& id, Clock::time_point now = Clock::now());

  // Removes the registration with `ticket` and any early cancel of `id`. A
  // later registration of the same id (another ticket) stays untouched.
  void unregister_request(const std::string& id, std::uint64_t ticket);

  // Cancels the running request under `id`, or remembers an early cancel.
  void cancel_request(const std::string& id, Clock::time_point now = Clock::now());

 private:
  struct Running {
    core::CancelToken token{};
    std::uint64_t ticket = 0;
  };
  void drop_expired(Clock::time_point now);

  std::mutex mutex_;  // guards everything below
  std::unordered_map<std::string, Running> running_;
  std::unordered_map<std::string, Clock::time_point> early_cancels_;
  std::uint64_t next_ticket_ = 1;
};

// Registers a request under `id` (none: no registration, and a token that is
// never cancelled) for the guard's lifetime, and unregisters it when the
// guard goes, however the request ends. The registry must outlive it.
class RequestGuard {
 public:
  RequestGuard(AiRequestRegistry& registry, std::optional<std::string> id)
      : registry_(registry), id_(std::move(id)) {
    if (id_) registration_ = registry_.register_request(*id_);
  }
  ~RequestGuard() {
    if (id_) registry_.unregister_request(*id_, registration_.ticket);
  }
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;
  const core::CancelToken& token() const { return registration_.token; }

 private:
  AiRequestRegistry& registry_;
  std::optional<std::string> id_;
  RequestRegistration registration_{};
};

}  // namespace quorvel::ai
