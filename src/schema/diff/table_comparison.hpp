#pragma once
// The table-by-table comparison of a stored table list with a live schema,
// with the statements per table that carry the stored side to the live one,
// and the drift check of a repository. Views and routines are compared by
// their definitions and dropped or created as what they are, never as
// tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

struct TableDiff {
  std::string qualified_name{};
  std::string change_type{};  // "added", "removed" or "modified"
  std::vector<std::string> statements{};
  bool operator==(const TableDiff&) const = default;
};

constexpr auto record_description(const TableDiff*) {
  using T = TableDiff;
  return core::describe_record<T>("TableDiff", core::field("qualifiedName", &T::qualified_name),
                                  core::field("changeType", &T::change_type),
                                  core::field("statements", &T::statements));
}

struct SnapshotDiffSummary {
  std::vector<std::string> tables_added{};
  std::vector<std::string> tables_removed{};
  std::vector<std::string> tables_modified{};
  bool operator==(const SnapshotDiffSummary&) const = default;
};

constexpr auto record_description(const SnapshotDiffSummary*) {
  using S = SnapshotDiffSummary;
  return core::describe_record<S>("SnapshotDiffSummary", core::field("tablesAdded", &S::tables_added),
                                  core::field("tablesRemoved", &S::tables_removed),
                                  core::field("tablesModified", &S::tables_modified));
}

struct SnapshotDiffResult {
  SnapshotDiffSummary summary{};
  std::vector<std::string> statements{};
  std::vector<TableDiff> table_diffs{};
  bool has_drift = false;
  bool needs_baseline = false;
  std::uint32_t live_table_count = 0;
  bool operator==(const SnapshotDiffResult&) const = default;
};

constexpr auto record_description(const SnapshotDiffResult*) {
  using R = SnapshotDiffResult;
  return core::describe_record<R>("SnapshotDiffResult", core::field("summary", &R::summary),
                                  core::field("statements", &R::statements),
                                  core::field("tableDiffs", &R::table_diffs), core::field("hasDrift", &R::has_drift),
                                  core::field("needsBaseline", &R::needs_baseline),
                                  core::field("liveTableCount", &R::live_table_count));
}

// The two sides paired by table key. Each side keeps one entry per key (the
// later one); added follow live order, removed and common stored order.
struct TablePairing {
  std::vector<const SchemaSnapshotTable*> added{};    // live only
  std::vector<const SchemaSnapshotTable*> removed{};  // stored only
  std::vector<std::pair<const SchemaSnapshotTable*, const SchemaSnapshotTable*>> common{};  // stored, live
};

// Pointers into the two lists, which must outlive the result.
TablePairing pair_snapshot_tables(const std::vector<SchemaSnapshotTable>& stored,
                                  const std::vector<SchemaSnapshotTable>& live);

// Added, then removed, then modified tables with their statements, in the
// dialect of the live snapshot's engine. A common table whose generators
// give nothing is not reported. Never fails.
SnapshotDiffResult diff_snapshots(const std::vector<SchemaSnapshotTable>& stored, const SchemaSnapshot& live);

// The stored snapshot when it is a baseline for `live`; none when the
// repository has no stored snapshot, a blank exportedAt, or one of another
// connection or database (both sides set and different). Prepares the
// repository. Throws core::AppError (store) for a file that cannot be read
// or parsed.
std::optional<SchemaSnapshot> read_baseline_for(std::string_view project_path, const SchemaSnapshot& live);

// The needs-baseline result when the repository has no stored snapshot, a
// blank exportedAt, or one of another connection or database; otherwise
// diff_snapshots of the stored tables. Prepares the repository. Throws
// core::AppError (store) for a file that cannot be read or parsed.
SnapshotDiffResult check_repo_drift(std::string_view project_path, const SchemaSnapshot& live);

}  // namespace quorvel::schema
