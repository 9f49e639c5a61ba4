#pragma once
// The semantic diff: two lists of snapshot tables (the stored side and the
// live side) turned into reviewable operations such as "+ Table orders" or
// "~ Column qty (type integer → bigint)", each with the statements that
// carry the stored side to the live one in the target engine's dialect.
// It compares exactly what it is given; scoping and repair are the caller's.

#include <optional>
#include <string>
#include <vector>

#include "db/model/engine.hpp"
#include "schema/repo_records.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

// The operations in their final order, `order` running 0, 1, 2, … without
// gaps: adds of live-only tables, views and routines (live order); per
// common object the column group, foreign keys and indexes, or the changed
// definition (live order); then drops of stored-only objects (stored order).
// Within a table the order depends only on the inputs, so a later call over
// the same schemas gives every operation the same `order`. Never fails.
std::vector<SchemaOperation> compute_semantic_diff(const std::vector<SchemaSnapshotTable>& stored,
                                                   const std::vector<SchemaSnapshotTable>& live,
                                                   const db::EngineInfo& engine);

// The statement that creates a view or routine from its definition: empty
// for a blank one, the text as stored when it already ends in ";", else the
// text trimmed at its end with ";" appended.
std::vector<std::string> definition_statement(const SchemaSnapshotTable& object);

// Table part (before the first ".") and item part (after it, possibly with
// dots; empty when there is no ".") of an operation's object path.
std::string object_path_table_part(const std::string& object_path);
std::optional<std::string> object_path_item_part(const std::string& object_path);

}  // namespace quorvel::schema
