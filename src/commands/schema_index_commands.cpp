// The schema index commands: build, update, status, snapshot, invalidation
// and embedding of a connection's index, and the embedding model's warm-up. Each runs its body as one task on
// the blocking pool against the profile folder and the schema index state fixed when the call starts.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>

#include "app/command_args.hpp"
#include "commands/blocking_task.hpp"
#include "commands/command_table.hpp"
#include "schema_index/index_build.hpp"
#include "schema_index/index_build_json.hpp"
#include "schema_index/index_json.hpp"
#include "schema_index/index_paths.hpp"
#include "schema_index/index_status.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/table_embedding.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
using namespace schema_index;

// What a caller sees of a stored index: which connection and database it describes, and its tables
// in the metadata form that TableMetadata defines.
struct SchemaIndexSnapshot {
  std::string connection_id{};
  std::string db_type{};
  std::string database{};
  std::vector<TableMetadata> tables{};
};

// All four entries use field, none required; this record is built here and returned, not read from
// a caller.
constexpr auto record_description(const SchemaIndexSnapshot*) {
  using S = SchemaIndexSnapshot;
  return core::describe_record<S>("SchemaIndexSnapshot", core::field("connectionId", &S::connection_id),
                                  core::field("dbType", &S::db_type), core::field("database", &S::database),
                                  core::field("tables", &S::tables));
}

// A profile switch during the call moves neither its files nor its state.
SchemaIndexStatus ai_schema_index_build(app::AppHandle app, app::AppState& state,
                                        const SchemaMetadataPayload& payload) {
  // The captures are evaluated before the task starts, so the closure owns its folder path, its
  // index handle and a copy of the payload. Capturing the payload or the state by reference would
  // tie the worker to the caller's objects.
  return run_blocking_task(
      app.runtime(),
      [dir = app::current_profile_dir(state), index = state.schema_index.current(), payload] {
        return build_schema_index(*index, dir, payload);
      },
      "Schema index build panicked");
}

SchemaIndexStatus ai_schema_index_update(app::AppHandle app, app::AppState& state,
                                         const SchemaIndexUpdateRequest& request) {
  // Passes no message of its own for a failed task, as the build does, so run_blocking_task's
  // default applies.
  return run_blocking_task(app.runtime(),
                           [dir = app::current_profile_dir(state), index = state.schema_index.current(), request] {
                             return update_schema_index(*index, dir, request);
                           });
}

SchemaIndexStatus ai_schema_index_status(app::AppHandle app, app::AppState& state, const std::string& connection_id) {
  // The status is computed on the blocking pool too, with the connection id copied into the
  // closure.
  return run_blocking_task(
      app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(), connection_id] {
        return compute_index_status(*index, dir, connection_id);
      });
}

// Turns the stored index into a sorted list of tables. It takes the index state and folder as
// arguments instead of AppState, so it works on what the command captured and not on whichever
// profile is current when it runs.
std::optional<SchemaIndexSnapshot> schema_index_snapshot(SchemaIndexState& state, const fs::path& dir,
                                                         const std::string& connection_id) {
  const SharedIndex index = load_schema_index(state, dir, connection_id);
  // A missing index and an index without tables give the same answer, so a caller that receives a
  // snapshot can rely on at least one table in it.
  if (!index || index->tables.empty()) return std::nullopt;
  // Positional initialisation: the values must follow the member order of SchemaIndexSnapshot,
  // with the table list starting empty.
  SchemaIndexSnapshot snapshot{index->connection_id, index->db_type, index->database, {}};
  for (const auto& [key, entry] : index->tables) {
    // Copies the entry's fields, because the loaded index is shared and must not be changed. The
    // definition is left unset on purpose, so a snapshot never carries an object's source text.
    snapshot.tables.push_back(TableMetadata{.schema = entry.schema,
                                            .name = entry.name,
                                            .table_type = entry.table_type,
                                            .columns = entry.columns,
                                            .foreign_keys = entry.foreign_keys,
                                            .indexes = entry.indexes,
                                            .definition = std::nullopt});
  }
  // Gives callers an order that does not depend on the container's keys: schema first, then name.
  // For example app.users, audit.log and app.orders come out as app.orders, app.users, audit.log.
  // Entries that compare equal keep the order in which they were read.
  std::stable_sort(snapshot.tables.begin(), snapshot.tables.end(), [](const auto& a, const auto& b) {
    return std::tie(a.schema, a.name) < std::tie(b.schema, b.name);
  });
  return snapshot;
}

std::optional<SchemaIndexSnapshot> ai_schema_index_snapshot(app::AppHandle app, app::AppState& state,
                                                            const std::string& connection_id) {
  return run_blocking_task(
      app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(), connection_id] {
        return schema_index_snapshot(*index, dir, connection_id);
      });
}

// Removes a connection's index from memory and from disk. Both have to go in one call, since a
// cached copy left behind could still answer for a folder that no longer exists.
void schema_index_invalidate(SchemaIndexState& state, const fs::path& dir, const std::string& connection_id) {
  const fs::path folder = schema_rag_dir(dir, connection_id);
  // A writer that is still running finishes first; none writes after the
  // folder is gone.
  const IndexWriterLock writer = lock_index_writer(state, dir, connection_id);
  // Both caches are cleared before the early return below, so they are emptied even when no folder
  // was ever written. The writer lock stays held until the function returns, which covers the
  // deletion as well.
  evict_retrieval_cache_for_connection(state, connection_id);
  evict_index_cache_entry(state, dir, connection_id);
  std::error_code error;
  if (!fs::exists(folder, error)) return;
  // The overload with an error code does not throw, so a failed deletion, such as a file held
  // open, is turned into the application's store error below. By then some of the files may
  // already be gone.
  fs::remove_all(folder, error);
  if (error) throw core::AppError::store(error.message());
}

void ai_schema_index_invalidate(app::AppHandle app, app::AppState& state, const std::string& connection_id) {
  run_blocking_task(
      app.runtime(), [dir = app::current_profile_dir(state), index = state.schema_index.current(), connection_id] {
        schema_index_invalidate(*index, dir, connection_id);
      });
}

SchemaIndexStatus ai_schema_index_embed(app::AppHandle app, app::AppState& state, const std::string& connection_id,
                                        std::optional<std::uint64_t> limit) {
  // The optional limit is resolved to a count while the closure is being built, so the task itself
  // receives a settled number of tables to embed.
  return run_blocking_task(
      app.runtime(),
      [dir = app::current_profile_dir(state), index = state.schema_index.current(), connection_id,
       count = tables_per_embed_call(limit)] { return embed_tables_task(*index, dir, connection_id, count); },
      "Embedding batch panicked — try again later.");
}

void ai_warm_embedder(app::AppHandle app, app::AppState& state) {
  // Takes no connection id: the warm-up concerns the embedder and the profile folder, not one
  // connection's index.
  run_blocking_task(
      app.runtime(),
      [dir = app::current_profile_dir(state), index = state.schema_index.current()] {
        warm_embedder_task(*index, dir);
      },
      "Embedder warm-up panicked");
}

}  // namespace

// The commands take handle() ahead of state() because their functions need the application's
// runtime to start the blocking task. The descriptors must keep the order of the function
// parameters.
void register_schema_index_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("ai_schema_index_build", &ai_schema_index_build, handle(), state(),
                               named<SchemaMetadataPayload>("payload")));
  table.add(app::async_command("ai_schema_index_update", &ai_schema_index_update, handle(), state(),
                               named<SchemaIndexUpdateRequest>("request")));
  table.add(app::async_command("ai_schema_index_status", &ai_schema_index_status, handle(), state(),
                               named<std::string>("connectionId")));
  table.add(app::async_command("ai_schema_index_snapshot", &ai_schema_index_snapshot, handle(), state(),
                               named<std::string>("connectionId")));
  table.add(app::async_command("ai_schema_index_invalidate", &ai_schema_index_invalidate, handle(), state(),
                               named<std::string>("connectionId")));
  // The limit is described as an optional, so a caller may leave the batch size to
  // tables_per_embed_call.
  table.add(app::async_command("ai_schema_index_embed", &ai_schema_index_embed, handle(), state(),
                               named<std::string>("connectionId"), named<std::optional<std::uint64_t>>("limit")));
  table.add(app::async_command("ai_warm_embedder", &ai_warm_embedder, handle(), state()));
}

}  // namespace quorvel::commands
