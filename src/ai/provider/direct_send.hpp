#pragma once
// Sending one request straight to a model provider with an API key: up to
// three attempts while the request never reached the provider, and the
// user-facing sentence for each kind of failure. A key goes only over https
// or to a loopback address.

#include <string_view>

#include "net/http_client.hpp"

namespace quorvel::ai {

// The three sentences of one provider, by the kind of network failure.
struct ProviderNetworkTexts {
  std::string_view timeout{};
  std::string_view connect{};
  std::string_view other{};
};

inline constexpr ProviderNetworkTexts kGeminiNetworkTexts{
    .timeout = "Request timed out reaching Google Gemini. Check VPN/firewall and retry.",
    .connect = "Could not connect to Google Gemini. Check internet, VPN, proxy, or firewall.",
    .other = "Network error talking to Google Gemini. Retry in a moment; if it persists, check VPN/firewall/proxy."};

inline constexpr ProviderNetworkTexts kOpenAiNetworkTexts{
    .timeout = "Request timed out reaching OpenAI. Check VPN/firewall and retry.",
    .connect = "Could not connect to OpenAI. Check internet, VPN, proxy, or firewall.",
    .other = "Network error talking to OpenAI. Retry in a moment; if it persists, check VPN/firewall/proxy."};

// Sends `request` (which carries a key) and returns the answer of whatever
// status. A failed connection is tried again after attempt x 400 ms, three
// attempts in all; a time-out or a failure while sending is not, since the
// provider may have run (and billed) the call. Throws Connection
// "{sentence} ({redacted detail})" when the attempts are used up or the
// failure is of another kind, and Connection before sending anything when
// the URL is neither https nor a loopback address.
net::HttpResponse send_to_provider(const net::HttpClient& client, const net::HttpRequest& request,
                                   const ProviderNetworkTexts& texts,
                                   const core::CancelToken& cancel = core::CancelToken());

// The client of direct non-streamed calls: 20 s to connect, keep-alive 30 s,
// 120 s for a whole exchange.
net::HttpClient build_direct_http_client();

}  // namespace quorvel::ai
