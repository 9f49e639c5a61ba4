/*
 * Builds the command table by passing one empty table by reference through the registration
 * function of each area and then returning it. Each function adds its entries to what the earlier
 * calls left, so the table is complete only after the last call. A new area needs both its
 * declaration in the header and a call here; with the declaration alone its commands would compile
 * but stay out of the table.
 */
#include "commands/command_table.hpp"

namespace quorvel::commands {

app::CommandTable build_command_table() {
  app::CommandTable table;
  register_shell_commands(table);
  register_store_commands(table);
  register_profile_commands(table);
  register_library_commands(table);
  register_history_commands(table);
  register_file_commands(table);
  register_pii_commands(table);
  register_connection_commands(table);
  register_query_commands(table);
  register_schema_catalog_commands(table);
  register_browse_commands(table);
  register_script_commands(table);
  register_monitor_commands(table);
  register_schema_edit_commands(table);
  register_schema_repo_commands(table);
  register_schema_diff_commands(table);
  register_schema_publish_commands(table);
  register_transfer_commands(table);
  register_security_commands(table);
  register_file_database_commands(table);
  register_schema_index_commands(table);
  register_index_writer_commands(table);
  register_ai_chat_commands(table);
  register_ai_intent_commands(table);
  register_ai_stream_commands(table);
  register_ai_analyses_commands(table);
  register_sync_commands(table);
  register_ai_validation_commands(table);
  register_ai_retrieval_commands(table);
  register_cloud_account_commands(table);
  register_cloud_team_commands(table);
  register_service_oauth_commands(table);
  register_ai_knowledge_commands(table);
  register_mcp_commands(table);
  return table;
}

}  // namespace quorvel::commands
