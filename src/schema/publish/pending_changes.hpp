#pragma once
// The pending changes of a repository: the semantic operations from its
// stored snapshot to the live schema, within the connection's schema scope,
// guarded against an incomplete capture and grouped by object. On the way
// the stored snapshot is repaired (foreign keys and indexes older captures
// lacked, indexes named like a key, key actions) and written back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine.hpp"
#include "schema/repo_locks.hpp"
#include "schema/repo_records.hpp"
#include "schema/snapshot.hpp"
#include "store/records.hpp"

namespace quorvel::schema {

struct PendingChangeGroup {
  std::string object_name{};
  std::vector<SchemaOperation> operations{};
  bool operator==(const PendingChangeGroup&) const = default;
};

constexpr auto record_description(const PendingChangeGroup*) {
  using G = PendingChangeGroup;
  return core::describe_record<G>("PendingChangeGroup", core::field("objectName", &G::object_name),
                                  core::field("operations", &G::operations));
}

struct PendingChangesResult {
  bool has_pending = false;
  bool needs_baseline = false;
  std::uint32_t pending_count = 0;
  std::vector<PendingChangeGroup> groups{};        // by object name, byte order
  std::vector<SchemaOperation> operations{};       // diff order
  std::uint32_t live_table_count = 0;
  std::optional<SchemaSnapshot> live_snapshot{};   // filled by the command on request
  bool operator==(const PendingChangesResult&) const = default;
};

constexpr auto record_description(const PendingChangesResult*) {
  using R = PendingChangesResult;
  return core::describe_record<R>(
      "PendingChangesResult", core::field("hasPending", &R::has_pending),
      core::field("needsBaseline", &R::needs_baseline), core::field("pendingCount", &R::pending_count),
      core::field("groups", &R::groups), core::field("operations", &R::operations),
      core::field("liveTableCount", &R::live_table_count), core::omit_if_none("liveSnapshot", &R::live_snapshot));
}

inline constexpr std::string_view kEmptyCaptureMessage =
    "No se pudo leer el esquema de la base de datos (0 tablas). Revisa la conexión e inténtalo de nuevo.";

// Whether `schema` counts for the connection: its schema setting when it
// has one; else, on MySQL and MariaDB, the database name (blank admits all);
// else every schema.
bool schema_in_scope(const store::ConnectionRecord& connection, std::string_view schema);

// A copy holding only the tables of schemas in scope, in order.
SchemaSnapshot restrict_snapshot_to_scope(const SchemaSnapshot& snapshot, const store::ConnectionRecord& connection);

// Removes each table's indexes named like one of its foreign keys; true
// when any went.
bool drop_fk_named_indexes(std::vector<SchemaSnapshotTable>& tables);

// Takes the live form of stored foreign keys that differ from their live
// namesake only in their actions; true when any was replaced.
bool align_fk_actions_with_live(std::vector<SchemaSnapshotTable>& stored, const std::vector<SchemaSnapshotTable>& live);

using CaptureLiveSchema = std::function<SchemaSnapshot()>;

// The live snapshot to compare against, in scope: the one the front end sent
// back, unless the stored snapshot has tables in scope and the sent one has
// none or fewer than half of them; else `capture()`. An unreadable stored
// snapshot only means the sent one is taken. Throws what `capture` throws.
SchemaSnapshot resolve_live_snapshot(std::string_view project_path, const store::ConnectionRecord& connection,
                                     const std::optional<SchemaSnapshot>& sent, const CaptureLiveSchema& capture);

// The whole computation against `live`: establishes the baseline (publisher
// "system") and reports nothing when the repository needs one; refuses a
// capture with no tables or fewer than half of the stored ones in scope;
// repairs and rewrites the stored snapshot; diffs with `engine`'s dialect.
// Throws core::AppError (store).
PendingChangesResult compute_pending_changes(SchemaRepoLocks& locks, std::string_view project_path,
                                             const db::EngineInfo& engine, const store::ConnectionRecord& connection,
                                             const SchemaSnapshot& live);

}  // namespace quorvel::schema
