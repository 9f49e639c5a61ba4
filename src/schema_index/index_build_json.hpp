#pragma once
// The JSON reading of a table change of the index update: an object tagged
// by "kind" ("refresh", "remove", "add", "rename"). Include in .cpp files
// only: it brings in the JSON library.

#include "core/json.hpp"
#include "schema_index/index_build.hpp"

namespace quorvel::core {

template <>
struct JsonCodec<schema_index::SchemaTableChange> {
  static schema_index::SchemaTableChange read(const Json& value);
};

}  // namespace quorvel::core
