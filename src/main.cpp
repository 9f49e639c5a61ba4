// Process entry: the one switch `--mcp-bridge`, otherwise the shell.

#include <string>
#include <vector>

#include "app/shell/shell.hpp"
#include "commands/command_table.hpp"
#include "core/log.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--mcp-bridge") {
      quorvel::core::log_line("mcp-bridge", "the MCP bridge is not part of this build");
      return 2;
    }
  }
  return quorvel::app::shell::run_shell(args, quorvel::commands::build_command_table());
}
