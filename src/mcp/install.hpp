#pragma once
// What outside assistants need to start the bridge: the launch command, the
// texts the MCP panel shows, and writing the entry into the configuration
// files of Claude Desktop and Cursor.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace quorvel::mcp {

// The configuration files the installers read are small; one larger than
// this is refused rather than read.
inline constexpr std::size_t kMaxClientConfigBytes = 1'048'576;

struct McpLaunchCommand {
  std::string command{};
  std::vector<std::string> args{};
};

struct McpInstallResult {
  std::string path{};
  std::optional<std::string> backup{};
};

constexpr auto record_description(const McpInstallResult*) {
  return core::describe_record<McpInstallResult>("McpInstallResult", core::field("path", &McpInstallResult::path),
                                                 core::field("backup", &McpInstallResult::backup));
}

// This executable with "--mcp-bridge".
McpLaunchCommand mcp_bridge_command();

// {"command": ..., "args": [...]}.
core::Json mcp_server_config_entry(const McpLaunchCommand& launch);

// {"mcpServers": {"quorvel": entry}} pretty-printed.
std::string mcp_config_snippet(const McpLaunchCommand& launch);
std::string mcp_cursor_link(const McpLaunchCommand& launch);
std::string mcp_claude_code_command(const McpLaunchCommand& launch);

// None when the folder cannot be found.
std::optional<std::filesystem::path> claude_desktop_config_path();
std::optional<std::filesystem::path> cursor_config_path();

// Sets the "quorvel" entry under "mcpServers" of the configuration at
// `path`, keeping everything else in its order, after a backup copy (0600:
// these files hold other servers' keys). A changed file keeps its mode and,
// where the process may, its owner; a new one is 0600; a link is written
// through to the file it names. Throws AppError (Store) with the message
// for the user; nothing is written when the file is not a regular file, is
// larger than kMaxClientConfigBytes or cannot be read as a JSON object.
// Blocks on the file system: not for the thread that answers calls.
McpInstallResult merge_mcp_client_config(const std::filesystem::path& path, const McpLaunchCommand& launch,
                                         std::string_view display_name);

}  // namespace quorvel::mcp
