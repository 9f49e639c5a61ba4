#pragma once
// What every model call needs besides its request: the vault (the proxy's
// token refresh reads and stores tokens there), the masking session (bodies
// are masked before they leave), the provider addresses of the direct path,
// which tests point at a loopback server, the table of Gemini context
// caches, and the call's cancel.

#include <memory>
#include <string>

#include "core/cancel.hpp"

namespace quorvel::vault {
class Vault;
}
namespace quorvel::pii {
class GuardedPiiSession;
}

namespace quorvel::ai {

struct GeminiContextCache;

inline constexpr const char* kOpenAiApiBase = "https://api.openai.com";

struct ModelCallContext {
  vault::Vault* vault = nullptr;            // required on the proxy path
  pii::GuardedPiiSession* pii = nullptr;    // required
  std::string gemini_base = "https://generativelanguage.googleapis.com/v1beta";
  std::string openai_base = kOpenAiApiBase;  // "/v1/chat/completions" is appended
  // Gemini context caches made so far; none: no call is cached.
  std::shared_ptr<GeminiContextCache> gemini_cache{};
  // Fired when the caller no longer wants the answer: ends a transfer and a
  // wait between attempts at once (a call that has none is never cancelled).
  core::CancelToken cancel{};
};

}  // namespace quorvel::ai
