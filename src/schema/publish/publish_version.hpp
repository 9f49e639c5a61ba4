#pragma once
// Publishing pending changes as a new version: choosing operations by
// object or order, the statements of a full or partial publication, the
// preview, the dry run, and writing the stored snapshot, the version file
// and the manifest entry. Publishing records statements; it never runs them.

#include <cstdint>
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

struct PublishSchemaRequest {
  std::string connection_id{};
  std::string project_path{};
  std::optional<std::string> published_by{};
  std::optional<std::string> version_name{};
  std::optional<std::vector<std::string>> object_names{};
  std::optional<std::vector<std::uint32_t>> operation_orders{};
  bool dry_run = false;
  std::optional<SchemaSnapshot> live_snapshot{};
};

constexpr auto record_description(const PublishSchemaRequest*) {
  using R = PublishSchemaRequest;
  return core::describe_record<R>(
      "PublishSchemaRequest", core::required("connectionId", &R::connection_id),
      core::required("projectPath", &R::project_path), core::field("publishedBy", &R::published_by),
      core::field("versionName", &R::version_name), core::field("objectNames", &R::object_names),
      core::field("operationOrders", &R::operation_orders), core::field("dryRun", &R::dry_run),
      core::field("liveSnapshot", &R::live_snapshot));
}

struct PreviewPublishRequest {
  std::string connection_id{};
  std::string project_path{};
  std::optional<std::vector<std::string>> object_names{};
  std::optional<std::vector<std::uint32_t>> operation_orders{};
};

constexpr auto record_description(const PreviewPublishRequest*) {
  using R = PreviewPublishRequest;
  return core::describe_record<R>("PreviewPublishRequest", core::required("connectionId", &R::connection_id),
                                  core::required("projectPath", &R::project_path),
                                  core::field("objectNames", &R::object_names),
                                  core::field("operationOrders", &R::operation_orders));
}

// The operations a request picks: all of them (diff order) when neither list
// is given or both are empty; else those whose table part, lower-cased,
// equals a lower-cased object name or ends it after a ".", together with
// those of a listed order, sorted by order. Throws core::AppError (store)
// "No hay cambios seleccionados para publicar" when nothing is picked.
std::vector<SchemaOperation> select_operations(const std::vector<SchemaOperation>& operations,
                                               const std::optional<std::vector<std::string>>& object_names,
                                               const std::optional<std::vector<std::uint32_t>>& operation_orders);

// The statements of a partial publication, each once, in running order
// (statement_order.hpp): the column operations of each table become the
// ALTER from its stored columns to the columns after them (renames kept as
// renames); the other operations give their own statements. A table whose
// column operations cannot be carried over contributes nothing.
std::vector<std::string> partial_publish_statements(const std::vector<SchemaSnapshotTable>& stored,
                                                    const std::vector<SchemaSnapshotTable>& live,
                                                    const db::EngineInfo& engine,
                                                    const std::vector<SchemaOperation>& selection);

// What to publish: the live snapshot (already resolved and in scope), the
// engine of the connection and the request's choice.
struct PublishInput {
  std::string project_path{};
  db::EngineInfo engine{};
  store::ConnectionRecord connection{};
  std::string published_by{};
  std::optional<std::string> version_name{};
  std::optional<std::vector<std::string>> object_names{};
  std::optional<std::vector<std::uint32_t>> operation_orders{};
  bool dry_run = false;
};

// Publishes or (dry run) describes the next version; establishes the
// baseline instead when the repository needs one. Computes the pending
// changes and writes the stored snapshot, the version file and the manifest
// under one hold of the repository's lock. Throws core::AppError (store).
PublishResult publish_pending_changes(SchemaRepoLocks& locks, const PublishInput& input, const SchemaSnapshot& live);

// The statements `publish_pending_changes` would record against `live`
// (a repository without a baseline gets one, under its lock in `locks`).
std::vector<std::string> preview_publish_statements(SchemaRepoLocks& locks, const PublishInput& input,
                                                    const SchemaSnapshot& live);

}  // namespace quorvel::schema
