#include "commands/command_table.hpp"

namespace quorvel::commands {

app::CommandTable build_command_table() {
  app::CommandTable table;
  register_shell_commands(table);
  register_pii_commands(table);
  return table;
}

}  // namespace quorvel::commands
