#include "commands/command_table.hpp"

#include <gtest/gtest.h>

namespace quorvel::commands {
namespace {

// The commands of query execution and data editing each run as their own
// task and answer when it ends.
TEST(CommandTable, DatabaseCommandsRunAsTasks) {
  const app::CommandTable table = build_command_table();
  for (const std::string_view name :
       {"connect", "disconnect", "execute_query", "cancel_query", "execute_sql_script", "fetch_table_page",
        "insert_row", "update_cell", "delete_rows", "preview_dml_changes", "apply_dml_changes",
        "get_connection_engine_info", "get_current_database", "get_databases", "get_schemas", "get_tables",
        "get_columns", "get_table_structure", "get_table_structures_batch", "load_schema_catalog",
        "save_schema_catalog", "create_table", "preview_create_table", "alter_table", "preview_alter_table",
        "drop_table", "create_schema", "rename_schema_object", "apply_definition", "preview_apply_definition",
        "get_object_ddl", "get_table_ddl"}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, app::CommandMode::kAsync);
  }
}

// Cancels run apart from the worker pool, so that one never waits behind
// the queued calls it is meant to stop; the calls they stop run on the pool.
TEST(CommandTable, CancelsRunOnTheSignalLane) {
  const app::CommandTable table = build_command_table();
  for (const auto& [name, lane] : std::vector<std::pair<std::string_view, app::CommandLane>>{
           {"execute_query", app::CommandLane::kWorkers},
           {"cancel_query", app::CommandLane::kSignals},
           {"ai_chat_stream", app::CommandLane::kWorkers},
           {"ai_chat_cancel", app::CommandLane::kSignals}}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, app::CommandMode::kAsync);
    EXPECT_EQ(entry->lane, lane);
  }
}

// The index writers' commands do their file and model work as tasks.
TEST(CommandTable, IndexWriterCommandsRunAsTasks) {
  const app::CommandTable table = build_command_table();
  for (const std::string_view name :
       {"ai_schema_index_apply_profiles", "ai_schema_index_clear_profiles", "ai_schema_index_pending_profiles",
        "ai_schema_index_enrich", "ai_get_business_rules", "ai_save_business_rules"}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, app::CommandMode::kAsync);
  }
}

// The repository commands that read or write only local files answer
// directly; those that prepare folders or read a database run as tasks.
TEST(CommandTable, SchemaRepositoryCommandsRunInTheirModes) {
  const app::CommandTable table = build_command_table();
  const std::vector<std::pair<std::string_view, app::CommandMode>> expected = {
      {"init_schema_repo", app::CommandMode::kAsync},
      {"ensure_connection_schema_repo_cmd", app::CommandMode::kAsync},
      {"establish_base_snapshot_cmd", app::CommandMode::kAsync},
      {"list_published_versions_cmd", app::CommandMode::kAsync},
      {"export_schema_snapshot", app::CommandMode::kAsync},
      {"reset_schema_repo_cmd", app::CommandMode::kSync},
      {"get_schema_repo_status_cmd", app::CommandMode::kSync},
      {"load_schema_snapshot", app::CommandMode::kSync},
      {"rename_published_version_cmd", app::CommandMode::kSync}};
  for (const auto& [name, mode] : expected) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, mode);
  }
}

// The MCP panel's commands run as tasks, the installers too: their file
// work stays off the thread that answers calls.
TEST(CommandTable, McpCommandsRunInTheirModes) {
  const app::CommandTable table = build_command_table();
  const std::vector<std::pair<std::string_view, app::CommandMode>> expected = {
      {"mcp_status", app::CommandMode::kAsync},
      {"mcp_set_enabled", app::CommandMode::kAsync},
      {"mcp_set_connections", app::CommandMode::kAsync},
      {"mcp_regenerate_token", app::CommandMode::kAsync},
      {"mcp_install_claude_desktop", app::CommandMode::kAsync},
      {"mcp_install_cursor", app::CommandMode::kAsync}};
  for (const auto& [name, mode] : expected) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, mode);
  }
}

// The assistant's analyses and set-up questions run as tasks, except the key
// presence, which answers directly.
TEST(CommandTable, AssistantAnalysesRunInTheirModes) {
  const app::CommandTable table = build_command_table();
  for (const std::string_view name :
       {"ai_plan_goal", "ai_plan_skills", "ai_review_answer", "ai_propose_definitions", "ai_scout_spec", "ai_read_codes",
        "ai_expand_question", "ai_record_turn_metrics", "ai_list_gemini_models", "ai_format_sent_prompt",
        "ai_has_api_key"}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, name == "ai_has_api_key" ? app::CommandMode::kSync : app::CommandMode::kAsync);
  }
}

// Schema retrieval reads files and may embed the question: a task.
TEST(CommandTable, SchemaRetrievalRunsAsATask) {
  const app::CommandTable table = build_command_table();
  const app::CommandEntry* entry = table.find("ai_retrieve_schema_context");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mode, app::CommandMode::kAsync);
}

// A synchronisation run is a task; the focus and retry triggers only
// schedule one and answer at once.
TEST(CommandTable, SynchronisationCommandsRunInTheirModes) {
  const app::CommandTable table = build_command_table();
  for (const auto& [name, mode] : std::vector<std::pair<std::string_view, app::CommandMode>>{
           {"cloud_sync_now", app::CommandMode::kAsync},
           {"cloud_pull_on_focus", app::CommandMode::kSync},
           {"cloud_retry_pending", app::CommandMode::kSync}}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, mode);
  }
}

// The team, shared-link and workspace-switch commands all wait on the cloud
// (the switches only for a shared workspace) and run as tasks.
TEST(CommandTable, CloudTeamCommandsRunAsTasks) {
  const app::CommandTable table = build_command_table();
  for (const std::string_view name :
       {"cloud_get_workspace_team", "cloud_invite_team_member", "cloud_remove_team_member", "cloud_revoke_team_invite",
        "cloud_list_shares", "cloud_create_share", "cloud_revoke_share", "save_workspace_sync_settings"}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, app::CommandMode::kAsync);
  }
}

// What the assistant reads of an index's knowledge, and the query library,
// touch files: each runs as a task.
TEST(CommandTable, SchemaKnowledgeCommandsRunAsTasks) {
  const app::CommandTable table = build_command_table();
  for (const std::string_view name : {"ai_schema_graph", "ai_schema_table_packets", "ai_schema_semantic_model",
                                      "ai_query_library", "ai_remember_query", "ai_record_query_use"}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, app::CommandMode::kAsync);
  }
}

// The cloud account's commands are tasks, apart from the status and the
// guest's summary, which answer directly.
TEST(CommandTable, CloudAccountCommandsRunInTheirModes) {
  const app::CommandTable table = build_command_table();
  for (const std::string_view name :
       {"cloud_login", "cloud_register", "cloud_desktop_poll", "cloud_logout", "cloud_web_handoff",
        "cloud_forgot_password", "cloud_reset_password", "cloud_get_status", "cloud_guest_data_summary"}) {
    SCOPED_TRACE(name);
    const app::CommandEntry* entry = table.find(name);
    ASSERT_NE(entry, nullptr);
    const bool direct = name == "cloud_get_status" || name == "cloud_guest_data_summary";
    EXPECT_EQ(entry->mode, direct ? app::CommandMode::kSync : app::CommandMode::kAsync);
  }
}

}  // namespace
}  // namespace quorvel::commands
