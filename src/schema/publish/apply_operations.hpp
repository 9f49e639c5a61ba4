#pragma once
// Carrying chosen operations from the live snapshot into the stored one, so
// that a partial publish stores exactly what it publishes. Objects are found
// by the table part of an operation's path and by names ignoring ASCII case.

#include <optional>
#include <string>
#include <vector>

#include "schema/repo_records.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

// The first table, view or routine whose name equals `name` ignoring ASCII
// case, or null.
SchemaSnapshotTable* find_table_by_name(std::vector<SchemaSnapshotTable>& tables, std::string_view name);
const SchemaSnapshotTable* find_table_by_name(const std::vector<SchemaSnapshotTable>& tables, std::string_view name);

// Applies `operations` in `order` to `stored` (changed in place) from
// `live`; unknown kinds are skipped. Afterwards `stored` takes a fresh
// exportedAt and the live dbType, database and (when set) connectionId.
// Returns the first failure's message (a malformed path or a missing
// object), after which `stored` is partly changed and must be discarded.
std::optional<std::string> apply_operations_to_snapshot(SchemaSnapshot& stored, const SchemaSnapshot& live,
                                                        const std::vector<SchemaOperation>& operations);

}  // namespace quorvel::schema
