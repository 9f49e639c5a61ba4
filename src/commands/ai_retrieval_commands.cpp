// Schema retrieval (`ai_retrieve_schema_context`): which tables of a
// connection a question needs and the schema context text for its prompt,
// computed as one task on the blocking pool against the profile folder and
// the schema index state fixed when the call starts. An unexpected failure
// inside the task is reported with its own sentence.

#include "ai/retrieval/retrieval_task.hpp"
#include "app/command_args.hpp"
#include "commands/blocking_task.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"

namespace quorvel::commands {
namespace {

ai::retrieval::RetrievalPlan ai_retrieve_schema_context(app::AppHandle app, app::AppState& state,
                                                        const ai::retrieval::RetrieveContextRequest& request) {
  return run_blocking_task(
      app.runtime(),
      [dir = app::current_profile_dir(state), index = state.schema_index.current(), request] {
        return ai::retrieval::retrieve_context_task(*index, dir, request);
      },
      std::string(ai::retrieval::kRetrievalPanicked));
}

}  // namespace

void register_ai_retrieval_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("ai_retrieve_schema_context", &ai_retrieve_schema_context, handle(), state(),
                               named<ai::retrieval::RetrieveContextRequest>("request")));
}

}  // namespace quorvel::commands
