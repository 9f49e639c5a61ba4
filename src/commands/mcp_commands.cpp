// The MCP panel: the server's on/off setting, the shared connections, the
// token, the status, and writing the bridge into outside assistants'
// configurations.

#include <fmt/format.h>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "mcp/install.hpp"
#include "mcp/manager.hpp"
#include "mcp/mcp_files.hpp"

namespace quorvel::commands {
namespace {

using app::AppHandle;
using app::AppState;
using app::args::handle;
using app::args::named;
using app::args::state;

// Each settings command ends here after its change, so the panel gets the setup as it stands
// afterwards, not an echo of what it sent.
core::RawJson status_reply(AppState& state) { return core::RawJson{mcp::mcp_client_setup(state)}; }

// One read-change-write of mcp-settings.json under the settings lock.
template <typename Change>
void change_settings(AppState& state, Change change) {
  // Held across load, change and save. Without it, a call setting `enabled` and one setting
  // `connection_ids` could both load the old file, and the later save would drop the other's
  // change. It is released on return, before the callers act on the new settings.
  std::lock_guard lock(state.mcp->settings_mutex);
  mcp::McpSettings settings = mcp::load_mcp_settings(state.data_dir);
  // The change edits a freshly loaded copy, so the fields it leaves alone are written back as they
  // were read.
  change(settings);
  try {
    mcp::save_mcp_settings(state.data_dir, settings);
  } catch (const std::system_error& error) {
    // Thrown out of the calling command too, so a failed save stops it before it refreshes the
    // server or closes connections.
    throw app::CommandMessageError(fmt::format("Could not save the setting: {}", error.code().message()));
  }
}

core::RawJson mcp_status(AppState& state) { return status_reply(state); }

core::RawJson mcp_set_enabled(const AppHandle& app, AppState& state, bool enabled) {
  // The refresh below is given only the app handle, not the flag, so the new value has to be saved
  // first.
  change_settings(state, [&](mcp::McpSettings& settings) { settings.enabled = enabled; });
  // A failed start reaches the panel as the manager's message.
  mcp::refresh_mcp_server(app);
  return status_reply(state);
}

core::RawJson mcp_set_connections(AppState& state, std::vector<std::string> connection_ids) {
  // The given list replaces the saved one rather than adding to it; an empty list leaves no
  // connection shared.
  change_settings(state, [&](mcp::McpSettings& settings) { settings.connection_ids = std::move(connection_ids); });
  // Runs after the save because it receives no list of its own.
  mcp::close_unshared_mcp_connections(state);
  return status_reply(state);
}

core::RawJson mcp_regenerate_token(const AppHandle& app, AppState& state) {
  mcp::regenerate_mcp_token(app, state);
  return status_reply(state);
}

mcp::McpInstallResult install_into(const std::optional<std::filesystem::path>& path, std::string_view display_name) {
  // An absent path ends the install here, before the bridge command is built or any configuration
  // is touched.
  if (!path) throw app::CommandMessageError(fmt::format("Could not find where {} keeps its configuration.", display_name));
  return mcp::merge_mcp_client_config(*path, mcp::mcp_bridge_command(), display_name);
}

mcp::McpInstallResult mcp_install_claude_desktop() { return install_into(mcp::claude_desktop_config_path(), "Claude Desktop"); }

mcp::McpInstallResult mcp_install_cursor() { return install_into(mcp::cursor_config_path(), "Cursor"); }

}  // namespace

void register_mcp_commands(app::CommandTable& table) {
  using app::async_command;
  table.add(async_command("mcp_status", &mcp_status, state()));
  table.add(async_command("mcp_set_enabled", &mcp_set_enabled, handle(), state(), named<bool>("enabled")));
  table.add(async_command("mcp_set_connections", &mcp_set_connections, state(),
                          named<std::vector<std::string>>("connectionIds")));
  table.add(async_command("mcp_regenerate_token", &mcp_regenerate_token, handle(), state()));
  table.add(async_command("mcp_install_claude_desktop", &mcp_install_claude_desktop));
  table.add(async_command("mcp_install_cursor", &mcp_install_cursor));
}

}  // namespace quorvel::commands
