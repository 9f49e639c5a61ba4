// SQL validation against the schema index (`ai_validate_sql`): the check
// runs as one task on the blocking pool against the profile folder fixed
// when the call starts, and never touches the database.

#include "ai/sql_check/sql_validation.hpp"
#include "app/command_args.hpp"
#include "commands/blocking_task.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"

namespace quorvel::commands {
namespace {

ai::ValidateSqlResult ai_validate_sql(app::AppHandle app, app::AppState& state, const ai::ValidateSqlRequest& request) {
  return run_blocking_task(app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(), request] {
    return ai::validate_sql_task(*index, dir, request);
  });
}

}  // namespace

void register_ai_validation_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("ai_validate_sql", &ai_validate_sql, handle(), state(),
                               named<ai::ValidateSqlRequest>("request")));
}

}  // namespace quorvel::commands
