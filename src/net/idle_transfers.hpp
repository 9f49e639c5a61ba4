#pragma once
// libcurl handles kept between exchanges, per origin (scheme, host, port),
// so that the next exchange with a host sends on the connection and resumes
// the TLS session of the one before instead of opening both again. A pair
// of handles serves one exchange at a time: a taker owns it until it gives
// it back or closes it. Only for the HTTP client; not a general cache.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::net {

// One multi handle with its one easy handle. The open connection lives in
// the multi handle's cache and the TLS session in the easy handle, so both
// are kept together.
struct TransferHandles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// "scheme://host:port" of `url`, the port spelled out; none when the URL
// does not parse.
std::optional<std::string> origin_of_url(std::string_view url);

// An idle pair for `origin` (the one given back last), taken out of the
// keeping; none when there is none. Thread-safe.
std::optional<TransferHandles> take_idle_transfer(const std::string& origin);

// Keeps `handles`, whose transfer has ended whole and been removed from its
// multi handle and whose options are reset, for the next exchange with
// `origin`. Beyond a few idle pairs per origin, and in all, the oldest is
// closed. Thread-safe.
void keep_idle_transfer(const std::string& origin, TransferHandles handles);

// Closes the pair and with it the connection it holds. Never throws.
void close_transfer_handles(TransferHandles handles);

}  // namespace quorvel::net
