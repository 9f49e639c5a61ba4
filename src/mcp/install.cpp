#include "mcp/install.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <system_error>

#include "app/dispatcher.hpp"
#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/unicode_text.hpp"
#include "platform/known_folders.hpp"
#include "platform/url_scheme.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

constexpr const char* kServerName = "quorvel";
// Cursor's published deep link for installing an MCP server.
constexpr const char* kCursorInstallLink = "cursor://anysphere.cursor-deeplink/mcp/install";

[[noreturn]] void refuse(std::string message) { throw app::CommandMessageError(std::move(message)); }

bool holds_our_entry(const Json& document) {
  const Json* servers = core::find_member(document, "mcpServers");
  return servers != nullptr && servers->is_object() && servers->contains(kServerName);
}

}  // namespace

McpLaunchCommand mcp_bridge_command() {
  McpLaunchCommand launch{.command = "quorvel", .args = {"--mcp-bridge"}};
  try {
    launch.command = platform::current_executable().string();
  } catch (const std::exception&) {
  }
  return launch;
}

Json mcp_server_config_entry(const McpLaunchCommand& launch) {
  Json entry = Json::object();
  entry["command"] = launch.command;
  entry["args"] = launch.args;
  return entry;
}

std::string mcp_config_snippet(const McpLaunchCommand& launch) {
  Json servers = Json::object();
  servers[kServerName] = mcp_server_config_entry(launch);
  Json snippet = Json::object();
  snippet["mcpServers"] = std::move(servers);
  return snippet.dump(2);
}

std::string mcp_cursor_link(const McpLaunchCommand& launch) {
  return fmt::format("{}?name={}&config={}", kCursorInstallLink, kServerName,
                     core::base64_encode(mcp_server_config_entry(launch).dump()));
}

std::string mcp_claude_code_command(const McpLaunchCommand& launch) {
  const std::string command =
      launch.command.find(' ') == std::string::npos ? launch.command : "\"" + launch.command + "\"";
  return fmt::format("claude mcp add --scope user {} -- {} {}", kServerName, command, fmt::join(launch.args, " "));
}

std::optional<std::filesystem::path> claude_desktop_config_path() {
  try {
    return platform::roaming_config_root() / "Claude" / "claude_desktop_config.json";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> cursor_config_path() {
  try {
    return platform::home_dir() / ".cursor" / "mcp.json";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

McpInstallResult merge_mcp_client_config(const std::filesystem::path& path, const McpLaunchCommand& launch,
                                         std::string_view display_name) {
  std::optional<std::string> text;
  try {
    text = core::read_file_if_exists(path);
  } catch (const std::system_error& error) {
    refuse(fmt::format("{}'s configuration could not be read ({}); nothing was changed.", display_name, error.code().message()));
  }
  Json document = Json::object();
  if (text && !core::is_blank(*text)) {
    try {
      document = core::parse_json(core::trim_unicode_white_space(*text));
    } catch (const std::exception& error) {
      refuse(fmt::format("{}'s configuration is not valid JSON ({}); fix it first, nothing was changed.", display_name,
                         error.what()));
    }
    if (!document.is_object()) {
      refuse(fmt::format("{}'s configuration is not a JSON object; nothing was changed.", display_name));
    }
  }
  const bool already_ours = holds_our_entry(document);
  if (!document.contains("mcpServers")) document["mcpServers"] = Json::object();
  Json& servers = document["mcpServers"];
  if (!servers.is_object()) {
    refuse(fmt::format("\"mcpServers\" in {}'s configuration is not an object; nothing was changed.", display_name));
  }
  servers[kServerName] = mcp_server_config_entry(launch);

  McpInstallResult result{.path = path.string()};
  if (text) {
    std::filesystem::path backup = path;
    backup.replace_extension(".json.quorvel-backup");
    // A file that already names us is our own earlier work: the backup of
    // the user's original stays.
    const bool keep_older = already_ours && std::filesystem::exists(backup);
    if (!keep_older) {
      try {
        core::write_file_atomically(backup, *text);
      } catch (const std::system_error& error) {
        refuse(fmt::format("Could not back up the configuration: {}", error.code().message()));
      }
    }
    result.backup = backup.string();
  }
  std::error_code folder_error;
  std::filesystem::create_directories(path.parent_path(), folder_error);
  if (folder_error) refuse(folder_error.message());
  try {
    core::write_file_atomically(path, document.dump(2));
  } catch (const std::system_error& error) {
    refuse(fmt::format("Could not write the configuration: {}", error.code().message()));
  }
  return result;
}

}  // namespace quorvel::mcp
