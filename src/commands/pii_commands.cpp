/*
 * Registers `pii_stats`, a synchronous command that takes only the app state and reads the masking
 * session's statistics.
 */
#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::commands {

void register_pii_commands(app::CommandTable& table) {
  table.add(app::sync_command(
      "pii_stats", [](app::AppState& state) { return pii::read_pii_stats(*state.pii_session); }, app::args::state()));
}

}  // namespace quorvel::commands
