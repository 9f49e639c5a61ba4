// What the assistant's tools and the front end's panels read of a
// connection's schema knowledge: the relation graph, the table packets, the
// semantic-model view and the query library. Each runs its file work as one task on the
// blocking pool against the profile folder and the schema index state fixed
// when the call starts.

#include <optional>
#include <string>

#include "ai/retrieval/semantic_model.hpp"
#include "ai/retrieval/table_packets.hpp"
#include "app/command_args.hpp"
#include "commands/blocking_task.hpp"
#include "commands/command_table.hpp"
#include "schema_index/query_library.hpp"
#include "schema_index/schema_graph.hpp"

namespace quorvel::commands {
namespace {

using schema_index::QueryLibrary;
using schema_index::QueryLibraryEntry;

// The optional is passed through as the task returns it, so a connection without a graph stays
// distinct from one whose graph is empty.
std::optional<schema_index::SchemaGraph> ai_schema_graph(app::AppHandle app, app::AppState& state,
                                                         const std::string& connection_id) {
  // The captures are evaluated on the calling thread and owned by the task. It therefore never
  // reads `state` or the caller's connection_id while it runs, and a profile change in the
  // meantime cannot pair one profile's folder with another's index state.
  return run_blocking_task(
      app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(), connection_id] {
        return schema_index::schema_graph_task(*index, dir, connection_id);
      });
}

// The whole request is copied into the task, which then picks the connection and the table names
// out of its own copy.
ai::retrieval::TablePackets ai_schema_table_packets(app::AppHandle app, app::AppState& state,
                                                    const ai::retrieval::SchemaTablePacketsRequest& request) {
  return run_blocking_task(
      app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(), request] {
        // The task's result is wrapped in TablePackets, so the reply is that record and not the
        // bare result.
        return ai::retrieval::TablePackets{
            ai::retrieval::table_packets_task(*index, dir, request.connection_id, request.tables)};
      });
}

// Built like ai_schema_graph: the same captures, and an empty optional handed on unchanged.
std::optional<ai::retrieval::SemanticModelView> ai_schema_semantic_model(app::AppHandle app, app::AppState& state,
                                                              const std::string& connection_id) {
  return run_blocking_task(
      app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(), connection_id] {
        return ai::retrieval::semantic_model_task(*index, dir, connection_id);
      });
}

// Needs just the folder and the connection id, so unlike its neighbours it captures no index
// state.
QueryLibrary ai_query_library(app::AppHandle app, app::AppState& state, const std::string& connection_id) {
  return run_blocking_task(app.runtime(), [dir = app::current_profile_dir(state), connection_id] {
    return schema_index::load_query_library(dir, connection_id);
  });
}

// Unlike the plain read in ai_query_library, this change also needs the index state. The entry is
// copied into the task along with the id.
void ai_remember_query(app::AppHandle app, app::AppState& state, const std::string& connection_id,
                       const QueryLibraryEntry& entry) {
  run_blocking_task(app.runtime(),
                    [dir = app::current_profile_dir(state), index = state.schema_index.current(), connection_id, entry] {
                      schema_index::remember_query_entry(*index, dir, connection_id, entry);
                    });
}

// Nothing is caught here or in the other handlers of this group, so an exception that
// run_blocking_task lets out ends the command as a failure.
void ai_record_query_use(app::AppHandle app, app::AppState& state, const std::string& connection_id,
                         const std::string& concept_text, const std::string& kind) {
  run_blocking_task(app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(),
                                    connection_id, concept_text, kind] {
    schema_index::record_query_entry_use(*index, dir, connection_id, concept_text, kind);
  });
}

}  // namespace

// The sources of each command must match its handler's parameters in number and order: the app
// handle, the state, then the named arguments. The quoted argument names are what callers send.
void register_ai_knowledge_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("ai_schema_graph", &ai_schema_graph, handle(), state(),
                               named<std::string>("connectionId")));
  table.add(app::async_command("ai_schema_table_packets", &ai_schema_table_packets, handle(), state(),
                               named<ai::retrieval::SchemaTablePacketsRequest>("request")));
  table.add(app::async_command("ai_schema_semantic_model", &ai_schema_semantic_model, handle(), state(),
                               named<std::string>("connectionId")));
  table.add(app::async_command("ai_query_library", &ai_query_library, handle(), state(),
                               named<std::string>("connectionId")));
  table.add(app::async_command("ai_remember_query", &ai_remember_query, handle(), state(),
                               named<std::string>("connectionId"), named<QueryLibraryEntry>("entry")));
  // The argument is called "concept" to callers, but the parameter is concept_text because
  // `concept` is a keyword since C++20. Both "concept" and "kind" are strings, so swapping them
  // would still compile.
  table.add(app::async_command("ai_record_query_use", &ai_record_query_use, handle(), state(),
                               named<std::string>("connectionId"), named<std::string>("concept"),
                               named<std::string>("kind")));
}

}  // namespace quorvel::commands
