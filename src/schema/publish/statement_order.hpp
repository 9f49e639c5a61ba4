#pragma once
// The order in which the statements of chosen operations can run on a
// database: what depends on a table goes before the table changes and comes
// back after them, new tables exist before keys point at them.

#include <string>
#include <vector>

#include "schema/repo_records.hpp"

namespace quorvel::schema {

// The phases a statement belongs to, in running order.
enum class StatementPhase {
  kDropDependents,  // views and routines removed
  kCreateTables,    // CREATE TABLE of new tables
  kColumns,         // column and primary-key changes
  kKeysAndIndexes,  // new tables' indexes and keys, index and key operations
  kDropTables,
  kDefinitions,     // views and routines created or replaced
};

// True for the kinds that change a table's columns or primary key.
bool is_column_operation(const std::string& kind);

// The statements of `operations` (each cut and ending in ";", every one
// once) phase by phase; within a phase in operation order. `columns` stands
// in for the column operations' own statements when given (a partial
// publication computes them per table).
std::vector<std::string> ordered_statements(const std::vector<SchemaOperation>& operations,
                                            const std::vector<std::string>* columns = nullptr);

}  // namespace quorvel::schema
