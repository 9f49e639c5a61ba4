#pragma once
// Reading a snapshot from an already parsed JSON value (a command argument),
// with the strict snapshot rules of snapshot_json.hpp. Include in .cpp files
// only: it brings in the JSON library.

#include <optional>

#include "core/json.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

// None for JSON null. Throws core::JsonReadError (no position) otherwise.
std::optional<SchemaSnapshot> snapshot_from_value(const core::Json& value);

}  // namespace quorvel::schema
