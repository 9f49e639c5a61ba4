#pragma once
// The stdio bridge (`quorvel --mcp-bridge`): one JSON-RPC message per line
// on stdin, each forwarded as one HTTP request to the running application's
// MCP endpoint, the replies written to stdout one line each. When the
// application cannot be reached the bridge starts it once (when the server
// is enabled) and otherwise answers by itself.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace quorvel::mcp {

struct BridgeOptions {
  std::filesystem::path data_dir{};
  std::function<void()> launcher{};
  // How long tools/list and tools/call wait for a started application.
  std::chrono::milliseconds wait_limit{30'000};
  std::chrono::milliseconds retry_pause{200};
  std::chrono::seconds read_timeout{120};
};

// The process entry of the bridge: 0 after stdin ends, 1 without a data
// folder.
int run_mcp_bridge();

class BridgeContext;

// Handles one stdin line; the reply to print, if any. Thread-safe.
std::optional<core::Json> handle_bridge_line(BridgeContext& context, const std::string& line);

}  // namespace quorvel::mcp
