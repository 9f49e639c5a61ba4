/*
 * Sorts the SQL of operations into one bucket per phase, joins the buckets in phase order and lets
 * collect_operation_statements cut, terminate and deduplicate the result. An operation's kind
 * picks its bucket, except that a new table is split over two of them.
 */
#include "schema/publish/statement_order.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "schema/repo_files.hpp"

namespace quorvel::schema {
namespace {

const std::set<std::string> kColumnKinds{"add_column",    "drop_column",     "modify_column",
                                         "rename_column", "add_primary_key", "drop_primary_key"};

StatementPhase phase_of(const std::string& kind) {
  if (kind == "drop_view" || kind == "drop_routine") return StatementPhase::kDropDependents;
  if (is_column_operation(kind)) return StatementPhase::kColumns;
  if (kind == "drop_table") return StatementPhase::kDropTables;
  if (kind == "add_view" || kind == "add_routine" || kind == "modify_view" || kind == "modify_routine") {
    return StatementPhase::kDefinitions;
  }
  // The fallback: a kind not named above runs here, after tables and columns exist and before
  // tables are dropped.
  return StatementPhase::kKeysAndIndexes;
}

}  // namespace

bool is_column_operation(const std::string& kind) { return kColumnKinds.contains(kind); }

std::vector<std::string> ordered_statements(const std::vector<SchemaOperation>& operations,
                                            const std::vector<std::string>* columns) {
  // Indexed by the enum's value, so the size must match the number of StatementPhase enumerators
  // and their order is the running order.
  std::array<std::vector<SchemaOperation>, 6> phases;
  const auto add = [&](StatementPhase phase, const SchemaOperation& operation) {
    phases[static_cast<std::size_t>(phase)].push_back(operation);
  };
  for (const SchemaOperation& operation : operations) {
    if (operation.kind == "add_table") {
      // The CREATE TABLE first, its indexes and keys once every new table
      // exists: a key may point at a table created after it.
      SchemaOperation create = operation;
      SchemaOperation constraints = operation;
      // The minimum covers an operation without SQL. With three statements, create keeps the first
      // and constraints the other two; with none, both stay empty.
      create.sql.resize(std::min<std::size_t>(1, operation.sql.size()));
      constraints.sql.erase(constraints.sql.begin(), constraints.sql.begin() + create.sql.size());
      add(StatementPhase::kCreateTables, create);
      add(StatementPhase::kKeysAndIndexes, constraints);
      continue;
    }
    const StatementPhase phase = phase_of(operation.kind);
    if (phase == StatementPhase::kColumns && columns) continue;
    add(phase, operation);
  }
  // Even an empty list replaces the column phase, because the operations' own column statements
  // were skipped above.
  if (columns) {
    phases[static_cast<std::size_t>(StatementPhase::kColumns)] = {SchemaOperation{.sql = *columns}};
  }
  std::vector<SchemaOperation> ordered;
  for (const std::vector<SchemaOperation>& phase : phases) ordered.insert(ordered.end(), phase.begin(), phase.end());
  // Deduplication spans the phases, so a statement found in two of them stays at its earlier
  // place.
  return collect_operation_statements(ordered);
}

}  // namespace quorvel::schema
