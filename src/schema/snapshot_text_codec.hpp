#pragma once
// Makes a snapshot that stands as a member of another record (a version file)
// read with the snapshot's strict rules. Include in .cpp files only, before
// any text reading of such a record.

#include "core/json_text_codec.hpp"
#include "schema/snapshot_json.hpp"

namespace quorvel::core {

template <>
struct JsonTextCodec<schema::SchemaSnapshot> {
  static schema::SchemaSnapshot read(JsonTextReader& reader) { return schema::read_schema_snapshot(reader); }
};

}  // namespace quorvel::core
