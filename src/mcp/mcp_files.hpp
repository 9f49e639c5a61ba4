#pragma once
// The two files of the MCP server in the application data folder:
// mcp-settings.json (on/off and the shared connections) and mcp.json (the
// port and bearer token of the running server, read by the stdio bridge).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::mcp {

inline constexpr const char* kSettingsFileName = "mcp-settings.json";
inline constexpr const char* kEndpointFileName = "mcp.json";

struct McpSettings {
  bool enabled = false;
  std::vector<std::string> connection_ids{};
  bool operator==(const McpSettings&) const = default;
};

constexpr auto record_description(const McpSettings*) {
  return core::describe_record<McpSettings>("McpSettings", core::field("enabled", &McpSettings::enabled),
                                            core::field("connectionIds", &McpSettings::connection_ids));
}

struct Endpoint {
  std::uint16_t port = 0;
  std::string token{};
  bool operator==(const Endpoint&) const = default;
};

constexpr auto record_description(const Endpoint*) {
  return core::describe_record<Endpoint>("Endpoint", core::required("port", &Endpoint::port),
                                         core::required("token", &Endpoint::token));
}

// The settings of `data_dir`; the defaults (off, nothing shared) when the
// file is missing, unreadable or not an object of the two keys.
McpSettings load_mcp_settings(const std::filesystem::path& data_dir);

// Writes the settings pretty-printed, owner-only, through a temporary file.
// Throws std::system_error.
void save_mcp_settings(const std::filesystem::path& data_dir, const McpSettings& settings);

// 32 random bytes as 64 lowercase hexadecimal digits.
std::string generate_mcp_token();

// The endpoint of `folder`, or none when mcp.json is missing, unreadable or
// lacks a key.
std::optional<Endpoint> read_mcp_endpoint_file(const std::filesystem::path& folder);

// Writes mcp.json owner-only through a temporary file: the token is a
// secret. Throws std::system_error.
void write_mcp_endpoint_file(const std::filesystem::path& data_dir, const Endpoint& endpoint);

// Never fails.
void remove_mcp_endpoint_file(const std::filesystem::path& data_dir);

}  // namespace quorvel::mcp
