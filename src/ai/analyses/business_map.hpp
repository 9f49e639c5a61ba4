#pragma once
// The business map of a connection: a short text telling the goal planner
// what the database records, its tables grouped by the entity kind that
// enrichment gave them, each with its description, concepts, time, value
// and segment columns and links. Rendered from a loaded schema index; it
// reads no file and contacts no database.

#include <string>

namespace quorvel::schema_index {
struct SchemaRagIndex;
}

namespace quorvel::ai {

// The map of `index`: a heading line and one section per entity kind that
// has tables (at most 6 tables each), or, when no table is enriched with a
// known kind, up to 10 tables that are not views under "Main tables (not
// described yet)". Empty when not even such a table exists. Never throws.
std::string render_business_map(const schema_index::SchemaRagIndex& index);

}  // namespace quorvel::ai
