// Process entry: the one switch `--mcp-bridge`, otherwise the shell.

#include <string>
#include <vector>

#include "app/shell/shell.hpp"
#include "commands/command_table.hpp"
#include "mcp/bridge.hpp"
#include "mcp/manager.hpp"
#include "sync/lifecycle.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--mcp-bridge") return quorvel::mcp::run_mcp_bridge();
  }
  // The areas above the shell that take part in its life; the shell knows
  // none of them.
  const quorvel::app::shell::ShellHooks hooks{
      .startup = {quorvel::mcp::start_mcp_server_at_launch, quorvel::sync::startup_sync_task},
      .close_holds = {quorvel::sync::hold_close_for_exit_flush},
      .exit = {quorvel::mcp::stop_mcp_server_at_exit_hook, quorvel::sync::end_sync_at_exit},
  };
  return quorvel::app::shell::run_shell(args, quorvel::commands::build_command_table(), hooks);
}
