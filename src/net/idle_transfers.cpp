#include "net/idle_transfers.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace quorvel::net {
namespace {

// A few operations may talk to one host side by side (a sync run beside a
// share listing); more idle pairs than that would only hold sockets open.
constexpr std::size_t kIdlePerOrigin = 4;
// The clients talk to a few hosts (the cloud, the services' sign-in, a
// changed cloud address): the total bounds the sockets kept towards hosts
// no longer in use.
constexpr std::size_t kIdleInAll = 16;

struct IdleTransfer {
  std::string origin{};
  TransferHandles handles{};
};

class IdleTransfers {
 public:
  std::optional<TransferHandles> take(const std::string& origin) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->origin != origin) continue;
      const TransferHandles handles = it->handles;
      idle_.erase(std::next(it).base());
      return handles;
    }
    return std::nullopt;
  }

  void keep(const std::string& origin, TransferHandles handles) {
    std::vector<TransferHandles> closing;
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(IdleTransfer{.origin = origin, .handles = handles});
      const auto same_origin = [&](const IdleTransfer& kept) { return kept.origin == origin; };
      if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), same_origin)) > kIdlePerOrigin) {
        const auto oldest = std::find_if(idle_.begin(), idle_.end(), same_origin);
        closing.push_back(oldest->handles);
        idle_.erase(oldest);
      }
      while (idle_.size() > kIdleInAll) {
        closing.push_back(idle_.front().handles);
        idle_.pop_front();
      }
    }
    // Outside the lock: closing a TLS connection may write to its socket.
    for (const TransferHandles& closed : closing) close_transfer_handles(closed);
  }

 private:
  std::mutex mutex_;                // guards idle_
  std::deque<IdleTransfer> idle_{};  // oldest first
};

// Process-wide, as libcurl's global initialisation is: an open connection
// to a host belongs to no profile (tokens go with each request), and every
// client of the process gains from it.
IdleTransfers& idle_transfers() {
  static auto* kept = new IdleTransfers();
  return *kept;
}

}  // namespace

std::optional<std::string> origin_of_url(std::string_view url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<std::string> origin;
  if (curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = std::string(scheme) + "://" + host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return origin;
}

std::optional<TransferHandles> take_idle_transfer(const std::string& origin) { return idle_transfers().take(origin); }

void keep_idle_transfer(const std::string& origin, TransferHandles handles) {
  idle_transfers().keep(origin, handles);
}

void close_transfer_handles(TransferHandles handles) {
  if (handles.easy) curl_easy_cleanup(handles.easy);
  if (handles.multi) curl_multi_cleanup(handles.multi);
}

}  // namespace quorvel::net
