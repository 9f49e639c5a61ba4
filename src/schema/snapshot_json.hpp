#pragma once
// The JSON forms of a schema snapshot: the pretty layout of repository files,
// the compact layout of command results, and the strict readers (required
// members, array form, DbType as a name or a one-member object). These rules
// are the snapshot's own; catalog files and table structures read leniently.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_text_reader.hpp"
#include "schema/snapshot.hpp"


namespace quorvel::schema {

// The snapshot in the pretty layout; `level` indents its inner lines further
// when it stands as a member of an enclosing pretty object.
std::string snapshot_pretty_json(const SchemaSnapshot& snapshot, int level = 0);

// The snapshot in the compact layout: the same keys, no white space.
std::string snapshot_compact_json(const SchemaSnapshot& snapshot);

// Reads a whole text holding one snapshot (white space may follow). Throws
// core::JsonReadError whose message ends in " at line L column C".
SchemaSnapshot parse_schema_snapshot(std::string_view text);

// Reads one snapshot value at the reader's position, for files that hold a
// snapshot as a member. Throws core::JsonReadError without a position.
SchemaSnapshot read_schema_snapshot(core::JsonTextReader& reader);

// Writes the pretty layout to `path` through a temporary file and a rename,
// creating the parent folders first. Throws core::AppError (store) with the
// file system's text; on failure the old file is untouched.
void write_snapshot_to_path(const std::filesystem::path& path, const SchemaSnapshot& snapshot);

}  // namespace quorvel::schema
