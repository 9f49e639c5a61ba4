/*
 * Registers a single command, `ping`, which answers "pong" and needs no arguments.
 */
#include "app/command_args.hpp"
#include "commands/command_table.hpp"

namespace quorvel::commands {

void register_shell_commands(app::CommandTable& table) {
  table.add(app::sync_command("ping", [] { return std::string("pong"); }));
}

}  // namespace quorvel::commands
