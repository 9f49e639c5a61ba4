// Query history and the assistant's chat threads of the current store.

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "store/history.hpp"

namespace quorvel::commands {

// Each handler asks for the current store when it is called, not when it is registered, so the
// same table keeps working after the current store changes.
void register_history_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::AppState;
  using app::sync_command;
  using OptionalText = std::optional<std::string>;
  // An absent limit becomes the store's default, while an explicit 0 is passed on as 0. The
  // optional connection id goes to the store as it came.
  table.add(sync_command(
      "get_query_history",
      [](AppState& s, const OptionalText& connection_id, const std::optional<std::uint32_t>& limit) {
        return store::store_get_query_history(*s.store.current(), connection_id,
                                              limit.value_or(store::kDefaultHistoryLimit));
      },
      state(), named<OptionalText>("connectionId"), named<std::optional<std::uint32_t>>("limit")));
  table.add(sync_command(
      "clear_query_history",
      [](AppState& s, const OptionalText& connection_id) {
        return store::store_clear_query_history(*s.store.current(), connection_id);
      },
      state(), named<OptionalText>("connectionId")));
  // Unlike the history commands, the chat commands require a connection id.
  table.add(sync_command(
      "load_ai_chat_sessions",
      [](AppState& s, const std::string& connection_id) {
        return store::store_load_ai_chat_sessions(*s.store.current(), connection_id);
      },
      state(), named<std::string>("connectionId")));
  // The sessions travel as one JSON text that is handed to the store without being parsed here, so
  // its structure is a matter for the front end.
  table.add(sync_command(
      "save_ai_chat_sessions",
      [](AppState& s, const std::string& connection_id, const std::string& sessions_json) {
        store::store_save_ai_chat_sessions(*s.store.current(), connection_id, sessions_json);
      },
      state(), named<std::string>("connectionId"), named<std::string>("sessionsJson")));
}

}  // namespace quorvel::commands
