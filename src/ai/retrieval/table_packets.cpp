/*
 * Turns requested names into packets: each name is resolved to an index key, repeats are dropped,
 * and packet_of gathers what the index holds for that key. Texts and most lists are cut to the
 * limits below, which keeps a packet small however rich the enrichment is. Neighbours and their
 * join texts come from the relation graph, so the task function brings the graph up to date before
 * any packet is built. Nothing is kept between calls.
 */
#include "ai/retrieval/table_packets.hpp"

#include <algorithm>
#include <set>

#include "ai/retrieval/measures.hpp"
#include "ai/retrieval/neighbours.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::ColumnEnrichment;
using schema_index::FkRelation;
using schema_index::SchemaRagIndex;
using schema_index::TableIndexEntry;

// Description limits count characters, the closing ellipsis included; the others count list
// entries.
constexpr std::size_t kTableDescriptionLength = 160;
constexpr std::size_t kNoteDescriptionLength = 80;
constexpr std::size_t kListEntries = 4;
constexpr std::size_t kColumnAliases = 2;
constexpr std::size_t kMaxNeighbours = 8;

// The smaller of the two counts keeps the end iterator inside a list shorter than the limit.
std::vector<std::string> first_entries(const std::vector<std::string>& list, std::size_t count) {
  return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size()))};
}

DefinitionColumn definition_column_of(const std::string& name, const ColumnEnrichment& note) {
  return DefinitionColumn{.name = name,
                          .description = shorten_text(note.description, kNoteDescriptionLength),
                          .aliases = first_entries(note.aliases, kColumnAliases),
                          .role = note.role,
                          .concepts = first_entries(note.concepts, kListEntries),
                          .aggregations = first_entries(note.aggregations, kListEntries)};
}

// With several foreign keys to the same table, the first in the list stands for all of them. The
// pointer leads into the given list, and null means no relation.
const FkRelation* first_relation_to(const std::vector<FkRelation>& relations, const std::string& table) {
  const auto found = std::find_if(relations.begin(), relations.end(),
                                  [&](const FkRelation& relation) { return relation.table == table; });
  return found == relations.end() ? nullptr : &*found;
}

// How `key` joins `neighbour`: child columns, an arrow, parent columns,
// the other table's key before its own columns.
std::string via_text(const SchemaRagIndex& index, const std::string& key, const std::string& neighbour) {
  // A table without a graph node, or without a relation to the neighbour, gives an empty text.
  const auto node = index.graph.find(key);
  if (node == index.graph.end()) return {};
  // The table's own foreign key wins when the two reference each other. Seen from orders, a key to
  // customers reads "customer_id -> customers.id"; seen from customers, the same key reads
  // "orders.customer_id -> id".
  if (const FkRelation* up = first_relation_to(node->second.parents, neighbour)) {
    return up->from + " -> " + neighbour + "." + up->to;
  }
  if (const FkRelation* down = first_relation_to(node->second.children, neighbour)) {
    return neighbour + "." + down->from + " -> " + down->to;
  }
  return {};
}

// Empty when the neighbour has no index entry or no enrichment; the packet still lists it with its
// join text.
std::string neighbour_description(const SchemaRagIndex& index, const std::string& neighbour) {
  const auto entry = index.tables.find(neighbour);
  if (entry == index.tables.end() || !entry->second.enrichment) return {};
  return shorten_text(entry->second.enrichment->description, kNoteDescriptionLength);
}

// Expects entry to be the index entry of key. Without enrichment the meaning fields stay empty,
// while neighbours, analytical paths, profile and temporal columns are still filled.
TablePacket packet_of(const SchemaRagIndex& index, const std::string& key, const TableIndexEntry& entry) {
  TablePacket packet;
  packet.table = key;
  packet.schema = entry.schema;
  packet.name = entry.name;
  if (entry.enrichment) {
    const auto& enrichment = *entry.enrichment;
    packet.description = shorten_text(enrichment.description, kTableDescriptionLength);
    packet.aliases = first_entries(enrichment.aliases, kListEntries);
    packet.keywords = first_entries(enrichment.keywords, kListEntries);
    packet.entity_kind = enrichment.entity_kind;
    packet.concepts = first_entries(enrichment.concepts, kListEntries);
    // The column map walks names in byte order, the order packets list them in.
    for (const auto& [name, note] : enrichment.columns) packet.definition_columns.push_back(definition_column_of(name, note));
  }
  const TableKeySet self{key};
  for (const std::string& neighbour : one_hop_neighbours(index, self, self, kMaxNeighbours)) {
    packet.neighbors.push_back(PacketNeighbor{.table = neighbour,
                                              .description = neighbour_description(index, neighbour),
                                              .via = via_text(index, key, neighbour)});
  }
  // Only the first four paths are turned into expressions, in the order measure_paths returns
  // them.
  const std::vector<MeasurePath> paths = measure_paths(index, key, entry);
  for (std::size_t i = 0; i < paths.size() && i < kListEntries; ++i) {
    packet.analytical_paths.push_back(measure_expression(paths[i]));
  }
  packet.profile = entry.profile;
  // Read from the table's real columns, not from the column notes, and without a limit on their
  // number.
  for (const auto& column : entry.columns) {
    if (is_temporal_type(column.data_type)) {
      packet.temporal_columns.push_back(TemporalColumn{.name = column.name, .data_type = column.data_type});
    }
  }
  return packet;
}

}  // namespace

std::optional<std::string> resolve_packet_table(const SchemaRagIndex& index, std::string_view name) {
  const std::string_view wanted = core::trim_unicode_white_space(name);
  if (wanted.empty()) return std::nullopt;
  // An exact key wins before case is ignored, so two keys that differ only in case can each be
  // reached by their own spelling.
  if (schema_index::index_has_table(index.tables, wanted)) return std::string(wanted);
  // The map walks keys in byte order, so among keys that differ only in
  // case the same one is taken on every call.
  for (const auto& [key, entry] : index.tables) {
    if (core::equals_ignoring_ascii_case(key, wanted)) return key;
  }
  // A dotted name already says which schema is meant; going on to the table part could only widen
  // the request.
  if (wanted.find('.') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> only;
  // Goes on after the first match to learn whether there is a second. "Orders" gives
  // "public.orders" when that is the sole match, but nothing once "sales.orders" exists too.
  for (const auto& [key, entry] : index.tables) {
    const auto parts = schema_index::split_qualified_name(key);
    if (!parts || !core::equals_ignoring_ascii_case(parts->second, wanted)) continue;
    if (only) return std::nullopt;  // the same name in several schemas: never guessed
    only = key;
  }
  return only;
}

std::string shorten_text(std::string_view text, std::size_t count) {
  const std::string_view trimmed = core::trim_unicode_white_space(text);
  const std::string_view kept = core::first_characters(trimmed, count);
  // Text that fits is returned trimmed and without an ellipsis. The test for zero also keeps count
  // - 1 below from wrapping around to a huge number.
  if (kept.size() == trimmed.size() || count == 0) return std::string(kept);
  // One character is given up for the ellipsis: at a limit of 80, a text of 100 characters becomes
  // 79 plus the ellipsis.
  return std::string(core::first_characters(trimmed, count - 1)) + "\u2026";
}

bool is_temporal_type(std::string_view data_type) {
  const std::string lowered = core::ascii_lower(data_type);
  // Tested first so that a type name holding both "interval" and "time" is refused.
  if (lowered.find("interval") != std::string::npos) return false;
  return lowered.find("date") != std::string::npos || lowered.find("time") != std::string::npos;
}

std::vector<TablePacket> table_packets_of(const SchemaRagIndex& index, const std::vector<std::string>& names) {
  std::vector<TablePacket> packets;
  std::set<std::string, std::less<>> seen;
  // The limit counts requested positions, not packets: blank, unknown and repeated names use one
  // up, and a seventh name is not looked at even if all before it failed.
  for (std::size_t i = 0; i < names.size() && i < kMaxPacketTables; ++i) {
    const std::optional<std::string> key = resolve_packet_table(index, names[i]);
    // Repeats are judged by resolved key, so "orders" and "public.orders" give one packet when
    // both lead to the same table.
    if (!key || !seen.insert(*key).second) continue;
    packets.push_back(packet_of(index, *key, index.tables.at(*key)));
  }
  return packets;
}

std::vector<TablePacket> table_packets_task(schema_index::SchemaIndexState& state,
                                            const std::filesystem::path& profile_dir, std::string_view connection_id,
                                            const std::vector<std::string>& names) {
  schema_index::SharedIndex index = schema_index::load_schema_index(state, profile_dir, connection_id);
  if (!index) return {};
  // Must come before the packets are built, since neighbours and join texts are read from the
  // graph; the null test above guards the handle that is moved in here.
  index = schema_index::ensure_relation_graph(std::move(index));
  return table_packets_of(*index, names);
}

}  // namespace quorvel::ai::retrieval
