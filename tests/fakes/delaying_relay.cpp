/*
 * Passes bytes between loopback clients and a target port, holding each piece back for the set
 * delay. An acceptor thread starts one thread per client, which connects to the target and runs a
 * reader and a writer for each direction. Reader and writer share a queue of pieces stamped with
 * their due time, so reading goes on while earlier pieces wait. Sockets and threads are recorded
 * in the shared state, from which the destructor stops, joins and closes them in that order.
 */
#include "fakes/delaying_relay.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/loopback_socket.hpp"

namespace quorvel::fakes {

using RelayClock = std::chrono::steady_clock;

// The fields above the mutex are set before the acceptor starts and only read afterwards, so they
// need no lock. The acceptor handle is touched by the constructor and destructor alone.
struct DelayingRelay::Shared {
  std::chrono::milliseconds one_way{};
  std::uint16_t target_port = 0;
  std::uint16_t port = 0;
  int listener = -1;
  int stop_pipe[2] = {-1, -1};
  mutable std::mutex mutex{};  // guards the members below
  std::condition_variable changed{};
  bool stopping = false;
  std::size_t accepted = 0;
  std::vector<int> sockets{};         // every relayed socket, shut down at stop
  std::list<std::thread> threads{};   // the relay threads, joined at stop
  std::thread acceptor{};
};

namespace {

using RelayShared = DelayingRelay::Shared;

// One direction of a connection: what was read, with the time it may be
// written, in order. An empty piece marks the end of the stream.
struct RelayDirection {
  std::mutex mutex{};  // guards pending
  std::condition_variable changed{};
  std::deque<std::pair<RelayClock::time_point, std::string>> pending{};
};

void relay_reads(RelayShared& shared, int from, RelayDirection& direction, RelayClock::time_point not_before) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // The delay is added to the time of arrival, not to the previous piece: with 50 ms, pieces
    // read at 10 and 12 ms are due at 60 and 62 ms. Due times never decrease within a direction,
    // so the writer can take the queue in order.
    const RelayClock::time_point due = std::max(RelayClock::now(), not_before) + shared.one_way;
    std::lock_guard lock(direction.mutex);
    // End of stream and a receive error both queue the empty piece, so the close is delayed like
    // data and follows the bytes before it.
    direction.pending.emplace_back(due, got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string());
    direction.changed.notify_all();
    if (got <= 0) return;
  }
}

void relay_writes(int to, RelayDirection& direction) {
  for (;;) {
    std::pair<RelayClock::time_point, std::string> piece;
    {
      std::unique_lock lock(direction.mutex);
      direction.changed.wait(lock, [&] { return !direction.pending.empty(); });
      piece = std::move(direction.pending.front());
      direction.pending.pop_front();
    }
    // The lock is released before the sleep, so the reader can queue more meanwhile.
    std::this_thread::sleep_until(piece.first);
    // Only the sending side is closed, so the other direction can still deliver its answer.
    if (piece.second.empty()) {
      ::shutdown(to, SHUT_WR);
      return;
    }
    std::string_view bytes = piece.second;
    while (!bytes.empty()) {
      // A send may take only part of the piece. MSG_NOSIGNAL turns a closed peer into an error
      // instead of a SIGPIPE that would end the process.
      const ssize_t sent = ::send(to, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      // Shutting both sides also ends the opposite direction's reader, which receives from this
      // same socket.
      if (sent <= 0) {
        ::shutdown(to, SHUT_RDWR);
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
}

// Without this, small writes could be held until earlier ones are acknowledged, adding delay
// beyond one_way.
void send_without_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Relays one accepted connection both ways until both ends have closed.
void relay_connection(RelayShared& shared, int client) {
  const int server = testing::connect_loopback(shared.target_port);
  if (server < 0) {
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  send_without_delay(server);
  {
    std::lock_guard lock(shared.mutex);
    shared.sockets.push_back(server);
    // The destructor may already have gone through the list; without this check its join could
    // wait on a socket nobody shuts down.
    if (shared.stopping) ::shutdown(server, SHUT_RDWR);
  }
  // SYN, SYN-ACK: the client's first byte leaves a round trip after it
  // began to connect.
  const RelayClock::time_point connected = RelayClock::now() + 2 * shared.one_way;
  // Both queues live on this stack frame, so every thread using them is joined before the return.
  RelayDirection upstream;
  RelayDirection downstream;
  std::thread up_writer([&] { relay_writes(server, upstream); });
  std::thread down_writer([&] { relay_writes(client, downstream); });
  std::thread down_reader([&] { relay_reads(shared, server, downstream, RelayClock::time_point()); });
  // This thread is the fourth worker. At 50 ms one way, a client byte read at once is due 150 ms
  // after the connection: 100 for the handshake and 50 for the trip. The downstream reader gets
  // the clock's epoch, which adds nothing.
  relay_reads(shared, client, upstream, connected);
  up_writer.join();
  down_reader.join();
  down_writer.join();
}

void accept_relayed(RelayShared& shared) {
  for (;;) {
    pollfd watched[2] = {{shared.listener, POLLIN, 0}, {shared.stop_pipe[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno == EINTR) continue;
    // The stop pipe is looked at first, so stopping wins over a waiting client.
    if (watched[1].revents != 0) return;
    const int client = ::accept4(shared.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    send_without_delay(client);
    std::lock_guard lock(shared.mutex);
    // Counted before the target is tried, so a client whose target cannot be reached counts too.
    ++shared.accepted;
    shared.sockets.push_back(client);
    shared.threads.emplace_back([&shared, client] { relay_connection(shared, client); });
  }
}

}  // namespace

DelayingRelay::DelayingRelay(std::uint16_t target_port, std::chrono::milliseconds one_way)
    : shared_(std::make_unique<Shared>()) {
  RelayShared& shared = *shared_;
  shared.one_way = one_way;
  shared.target_port = target_port;
  if (::pipe2(shared.stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("delaying relay: pipe failed");
  shared.listener = testing::listen_loopback();
  if (shared.listener < 0) throw std::runtime_error("delaying relay: cannot listen");
  shared.port = testing::port_of(shared.listener);
  // Started last, because the thread reads the fields set above without a lock.
  shared.acceptor = std::thread([&shared] { accept_relayed(shared); });
}

DelayingRelay::~DelayingRelay() {
  RelayShared& shared = *shared_;
  {
    std::lock_guard lock(shared.mutex);
    shared.stopping = true;
    // Shutdown wakes blocked calls but keeps the descriptor number taken; closing here could let
    // the number be reused while a relay thread still holds it.
    for (const int fd : shared.sockets) ::shutdown(fd, SHUT_RDWR);
  }
  const char stop = 1;
  [[maybe_unused]] const ssize_t written = ::write(shared.stop_pipe[1], &stop, 1);
  // The acceptor is joined first because it alone adds threads; after that the list can be walked
  // without the lock. Sockets are closed once no relay thread is left to use them.
  shared.acceptor.join();
  for (std::thread& thread : shared.threads) thread.join();
  for (const int fd : shared.sockets) ::close(fd);
  ::close(shared.listener);
  ::close(shared.stop_pipe[0]);
  ::close(shared.stop_pipe[1]);
}

std::string DelayingRelay::base_url() const { return "http://127.0.0.1:" + std::to_string(shared_->port); }

std::size_t DelayingRelay::connections_accepted() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->accepted;
}

}  // namespace quorvel::fakes
