/*
 * Declares the builder of the command table and the registration functions it is assembled from.
 * Each registration function takes the table by reference and returns nothing, so the entries of
 * all areas accumulate in the single table that the builder owns and finally returns. Callers that
 * want the finished table need only the builder, which runs the registrations in sequence.
 */
#pragma once
// The full command table: every area registers its commands here.

#include "app/dispatcher.hpp"

namespace quorvel::commands {

// The table of every IPC command of the back end.
app::CommandTable build_command_table();

// Per-area registration, one function per area file.
void register_shell_commands(app::CommandTable& table);
void register_store_commands(app::CommandTable& table);
void register_profile_commands(app::CommandTable& table);
// Favorites, folders, dashboards and business memory are registered together because their saves
// and deletes share the same synchronisation steps.
void register_library_commands(app::CommandTable& table);
void register_history_commands(app::CommandTable& table);
// These are synchronous commands that touch only the file system, so they take neither the
// application handle nor the state.
void register_file_commands(app::CommandTable& table);
void register_pii_commands(app::CommandTable& table);
// Registered as asynchronous commands, since testing and opening a connection can wait on a remote
// server.
void register_connection_commands(app::CommandTable& table);
void register_query_commands(app::CommandTable& table);
void register_schema_catalog_commands(app::CommandTable& table);
void register_browse_commands(app::CommandTable& table);
void register_script_commands(app::CommandTable& table);
void register_monitor_commands(app::CommandTable& table);
void register_schema_edit_commands(app::CommandTable& table);
void register_schema_repo_commands(app::CommandTable& table);
void register_schema_diff_commands(app::CommandTable& table);
void register_schema_publish_commands(app::CommandTable& table);
void register_transfer_commands(app::CommandTable& table);
void register_security_commands(app::CommandTable& table);
void register_file_database_commands(app::CommandTable& table);
void register_schema_index_commands(app::CommandTable& table);
void register_index_writer_commands(app::CommandTable& table);
void register_ai_chat_commands(app::CommandTable& table);
void register_ai_intent_commands(app::CommandTable& table);
void register_ai_stream_commands(app::CommandTable& table);
void register_ai_analyses_commands(app::CommandTable& table);
void register_sync_commands(app::CommandTable& table);
void register_ai_validation_commands(app::CommandTable& table);
void register_ai_retrieval_commands(app::CommandTable& table);
void register_cloud_account_commands(app::CommandTable& table);
void register_cloud_team_commands(app::CommandTable& table);
void register_service_oauth_commands(app::CommandTable& table);
void register_ai_knowledge_commands(app::CommandTable& table);
void register_mcp_commands(app::CommandTable& table);

}  // namespace quorvel::commands
