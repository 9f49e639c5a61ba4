#pragma once
// Table packets: a compact, self-contained description of up to six tables
// of a connection's index for the assistant's tools (meaning, described
// columns, the tables one relation away and how they join, analytical
// paths, the stored profile and the date and time columns). Reads the index
// and writes nothing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/retrieval/described_column.hpp"
#include "core/record.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::ai::retrieval {

// At most this many requested names are looked at per call.
inline constexpr std::size_t kMaxPacketTables = 6;

struct SchemaTablePacketsRequest {
  std::string connection_id{};
  std::vector<std::string> tables{};
  bool operator==(const SchemaTablePacketsRequest&) const = default;
};

constexpr auto record_description(const SchemaTablePacketsRequest*) {
  using R = SchemaTablePacketsRequest;
  return core::describe_record<R>("SchemaTablePacketsRequest", core::required("connectionId", &R::connection_id),
                                  core::field("tables", &R::tables));
}

using DefinitionColumn = DescribedColumn;

struct PacketNeighbor {
  std::string table{};
  std::string description{};
  std::string via{};  // "{child columns} -> {parent columns}", each side named from this table
  bool operator==(const PacketNeighbor&) const = default;
};

constexpr auto record_description(const PacketNeighbor*) {
  using N = PacketNeighbor;
  return core::describe_record<N>("PacketNeighbor", core::field("table", &N::table),
                                  core::field("description", &N::description), core::field("via", &N::via));
}

struct TemporalColumn {
  std::string name{};
  std::string data_type{};
  bool operator==(const TemporalColumn&) const = default;
};

constexpr auto record_description(const TemporalColumn*) {
  return core::describe_record<TemporalColumn>("TemporalColumn", core::field("name", &TemporalColumn::name),
                                               core::field("dataType", &TemporalColumn::data_type));
}

struct TablePacket {
  std::string table{};
  std::string schema{};
  std::string name{};
  std::string description{};
  std::vector<std::string> aliases{};
  std::vector<std::string> keywords{};
  std::string entity_kind{};
  std::vector<std::string> concepts{};
  std::vector<DefinitionColumn> definition_columns{};
  std::vector<PacketNeighbor> neighbors{};
  std::vector<std::string> analytical_paths{};
  std::optional<schema_index::TableProfile> profile{};
  std::vector<TemporalColumn> temporal_columns{};
  bool operator==(const TablePacket&) const = default;
};

constexpr auto record_description(const TablePacket*) {
  using P = TablePacket;
  return core::describe_record<P>(
      "TablePacket", core::field("table", &P::table), core::field("schema", &P::schema), core::field("name", &P::name),
      core::field("description", &P::description), core::field("aliases", &P::aliases),
      core::field("keywords", &P::keywords), core::omit_if_empty("entityKind", &P::entity_kind),
      core::omit_if_empty("concepts", &P::concepts), core::field("definitionColumns", &P::definition_columns),
      core::field("neighbors", &P::neighbors), core::omit_if_empty("analyticalPaths", &P::analytical_paths),
      core::omit_if_none("profile", &P::profile), core::omit_if_empty("temporalColumns", &P::temporal_columns));
}

struct TablePackets {
  std::vector<TablePacket> packets{};
  bool operator==(const TablePackets&) const = default;
};

constexpr auto record_description(const TablePackets*) {
  return core::describe_record<TablePackets>("TablePackets", core::field("packets", &TablePackets::packets));
}

// The index key a requested name stands for: the trimmed name as a key; else
// the key equal to it ignoring ASCII case (the smallest in byte order when
// several are); else, for a name without ".", the one key whose table part
// equals it ignoring ASCII case. None when blank, unknown or ambiguous.
std::optional<std::string> resolve_packet_table(const schema_index::SchemaRagIndex& index, std::string_view name);

// The trimmed text, cut to `count` characters with "…" as the last one
// when longer.
std::string shorten_text(std::string_view text, std::size_t count);

// Whether a column type holds dates or times ("date" or "time" in it,
// ignoring ASCII case), intervals excepted.
bool is_temporal_type(std::string_view data_type);

// The packets of the first six requested names, one per distinct table, in
// the order first requested. The index should have a current graph
// (ensure_relation_graph).
std::vector<TablePacket> table_packets_of(const schema_index::SchemaRagIndex& index,
                                          const std::vector<std::string>& names);

// The packets from the connection's index; none when it has no index.
// Throws core::AppError (Store) from the load.
std::vector<TablePacket> table_packets_task(schema_index::SchemaIndexState& state,
                                            const std::filesystem::path& profile_dir, std::string_view connection_id,
                                            const std::vector<std::string>& names);

}  // namespace quorvel::ai::retrieval
