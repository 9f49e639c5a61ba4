#pragma once
// A TCP relay on loopback in front of a fake server that adds a network's
// delay: every byte reaches the other side `one_way` after it was sent, and
// a new connection's first byte waits a round trip more, the TCP handshake a
// client pays before it can send. Counts the connections clients open. For
// benchmarks of round trips to a distant cloud; TLS is not modelled (over
// https a new connection pays one or two round trips more).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::fakes {

class DelayingRelay {
 public:
  // Relays to 127.0.0.1:`target_port`. Throws std::runtime_error when it
  // cannot listen.
  DelayingRelay(std::uint16_t target_port, std::chrono::milliseconds one_way);
  ~DelayingRelay();
  DelayingRelay(const DelayingRelay&) = delete;
  DelayingRelay& operator=(const DelayingRelay&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base_url() const;
  std::size_t connections_accepted() const;

  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;
};

}  // namespace quorvel::fakes
