/*
 * Reads, writes and removes the two JSON files that carry the server's settings and its current
 * endpoint. Reading goes through read_mcp_file, which turns a failure into none, so that callers
 * choose their own fallback; writing reports failure by throwing. The bearer token that the
 * endpoint file carries is generated here too.
 */
#include "mcp/mcp_files.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "core/atomic_file.hpp"
#include "core/json.hpp"

namespace quorvel::mcp {
namespace {

// A record read only from an object of its shape; none for anything else.
template <typename T>
std::optional<T> read_mcp_file(const std::filesystem::path& path) {
  try {
    const std::optional<std::string> text = core::read_file_if_exists(path);
    if (!text) return std::nullopt;
    const core::Json value = core::parse_json(*text);
    if (!value.is_object()) return std::nullopt;
    return core::read_json_value<T>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

McpSettings load_mcp_settings(const std::filesystem::path& data_dir) {
  return read_mcp_file<McpSettings>(data_dir / kSettingsFileName).value_or(McpSettings{});
}

void save_mcp_settings(const std::filesystem::path& data_dir, const McpSettings& settings) {
  std::filesystem::create_directories(data_dir);
  core::write_file_atomically(data_dir / kSettingsFileName, core::to_json_value(settings).dump(2),
                              core::FileAccess::kPrivate);
}

std::string generate_mcp_token() {
  unsigned char bytes[32];
  // Any result but 1 means the bytes may not be random, so no token is made from them.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random generator failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (const unsigned char byte : bytes) {
    // High half first: the byte 0xa7 gives 10, then 7, and so the text a7.
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0f]);
  }
  return token;
}

std::optional<Endpoint> read_mcp_endpoint_file(const std::filesystem::path& folder) {
  return read_mcp_file<Endpoint>(folder / kEndpointFileName);
}

void write_mcp_endpoint_file(const std::filesystem::path& data_dir, const Endpoint& endpoint) {
  std::filesystem::create_directories(data_dir);
  core::write_file_atomically(data_dir / kEndpointFileName, core::to_json_text(endpoint), core::FileAccess::kPrivate);
}

void remove_mcp_endpoint_file(const std::filesystem::path& data_dir) {
  // The overload with an error code reports instead of throwing, so a missing file or a failed
  // removal does not interrupt an exit or a switch-off.
  std::error_code ignored;
  std::filesystem::remove(data_dir / kEndpointFileName, ignored);
}

}  // namespace quorvel::mcp
