/*
 * Renders a schema index as a short text outline of the database. ranked_tables scores the tables
 * once; render_business_map deals that ranked list into sections by entity kind, and table_line
 * writes a table's line from its enrichment, columns and foreign keys. When no table has a kind
 * with a section, a plain list of tables that are not views takes their place. The ranked records
 * point into the index and the section lists into the ranked vector, so both must stay unchanged
 * until the text is built.
 */
#include "ai/analyses/business_map.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::ai {
namespace {

using schema_index::TableIndexEntry;

// kind is compared exactly, case included, with the enrichment's entity_kind; heading is the text
// shown.
struct EntitySection {
  std::string_view kind;
  std::string_view heading;
};

// In the order the sections appear.
constexpr std::array<EntitySection, 5> kEntitySections{{
    {"transaction", "Activity over time (sales, orders, payments)"},
    {"party", "Customers, suppliers and people"},
    {"product", "Products and catalog"},
    {"event", "Events"},
    {"bridge", "What goes together (lines, links between records)"},
}};

constexpr std::string_view kMapHeading =
    "Business map (what this database records — choose the evidence the question needs from it):";
constexpr std::string_view kFallbackHeading = "Main tables (not described yet)";

// With sections the map holds at most 5 x 6 = 30 tables; the fallback is a single section with a
// limit of its own.
constexpr std::size_t kTablesPerSection = 6;
constexpr std::size_t kFallbackTables = 10;
constexpr std::size_t kShownConcepts = 4;
constexpr std::size_t kShownLinks = 4;
constexpr std::size_t kDescriptionCharacters = 90;

constexpr std::string_view kTimeRole = "time";
constexpr std::array<std::string_view, 2> kValueRoles{"transaction_value", "measure"};
constexpr std::array<std::string_view, 2> kSegmentRoles{"status", "dimension"};

// Borrowed pointers into the index. ranked_tables sets both, and table_line follows them without a
// null test.
struct RankedTable {
  const std::string* key = nullptr;
  const TableIndexEntry* entry = nullptr;
  std::optional<std::string> time_column{};
  std::size_t score = 0;
};

// Empty means no enrichment, no such column or an empty role. It equals none of the role names
// above, so callers need no separate test.
std::string_view column_role(const TableIndexEntry& entry, const std::string& column) {
  if (!entry.enrichment) return {};
  const auto found = entry.enrichment->columns.find(column);
  return found == entry.enrichment->columns.end() ? std::string_view() : std::string_view(found->second.role);
}

// The enrichment's "time" column first; otherwise the first column whose type
// names a date or a time.
std::optional<std::string> time_column_of(const TableIndexEntry& entry) {
  if (entry.enrichment && !entry.enrichment->columns.empty()) {
    for (const db::ColumnInfo& column : entry.columns) {
      if (column_role(entry, column.name) == kTimeRole) return column.name;
    }
  }
  for (const db::ColumnInfo& column : entry.columns) {
    // Lowered first, so "TIMESTAMP" matches through "time"; the first match in column order wins.
    const std::string type = core::unicode_lower(column.data_type);
    if (type.find("date") != std::string::npos || type.find("time") != std::string::npos) return column.name;
  }
  return std::nullopt;
}

// Most foreign keys first (a time column adds one), then by key.
std::vector<RankedTable> ranked_tables(const schema_index::SchemaRagIndex& index) {
  std::vector<RankedTable> tables;
  tables.reserve(index.tables.size());
  // Bound by reference: the addresses taken below must be those of the index's own keys and
  // entries, not of copies that end with the loop step.
  for (const auto& [key, entry] : index.tables) {
    RankedTable table{.key = &key, .entry = &entry, .time_column = time_column_of(entry)};
    // Doubling lets a time column decide only between tables with equally many foreign keys: two
    // keys without one score 4, one key with one scores 3.
    table.score = 2 * entry.foreign_keys.size() + (table.time_column ? 1 : 0);
    tables.push_back(std::move(table));
  }
  std::stable_sort(tables.begin(), tables.end(), [](const RankedTable& a, const RankedTable& b) {
    if (a.score != b.score) return a.score > b.score;
    // Settles equal scores, so which tables a section limit cuts does not depend on the order of
    // the index.
    return *a.key < *b.key;
  });
  return tables;
}

std::string map_joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text.append(separator);
    text.append(items[i]);
  }
  return text;
}

template <std::size_t N>
std::vector<std::string> columns_with_role(const TableIndexEntry& entry, const std::array<std::string_view, N>& roles) {
  std::vector<std::string> names;
  if (!entry.enrichment) return names;
  // Walks the table's own columns, so names come in column order and a role for a column the table
  // does not list is left out.
  for (const db::ColumnInfo& column : entry.columns) {
    const std::string_view role = column_role(entry, column.name);
    if (std::find(roles.begin(), roles.end(), role) != roles.end()) names.push_back(column.name);
  }
  return names;
}

// "schema.table" (bare table without a schema), each once, blanks skipped.
std::vector<std::string> link_targets(const TableIndexEntry& entry) {
  std::vector<std::string> targets;
  for (const db::ForeignKeyInfo& key : entry.foreign_keys) {
    // Counts the targets kept, so repeats use up no place: keys to A, A, B, C and D still give
    // four.
    if (targets.size() == kShownLinks) break;
    std::string target = core::is_blank(key.referenced_schema)
                             ? key.referenced_table
                             : key.referenced_schema + "." + key.referenced_table;
    if (core::is_blank(target) || std::find(targets.begin(), targets.end(), target) != targets.end()) continue;
    targets.push_back(std::move(target));
  }
  return targets;
}

// A full line reads "  - orders — Customer orders [sales] (time: created_at; value: total;
// segments: status; links: customers)"; a part with nothing to show is left out together with its
// punctuation.
std::string table_line(const RankedTable& table) {
  const TableIndexEntry& entry = *table.entry;
  std::string line = "  - " + *table.key;
  if (entry.enrichment) {
    const std::string_view description = core::trim_unicode_white_space(entry.enrichment->description);
    if (!description.empty()) {
      const std::string_view shown = core::first_characters(description, kDescriptionCharacters);
      line.append(" — ").append(shown);
      // shown is the front of description, so a smaller byte size means text was cut; a
      // description of exactly 90 characters gets no ellipsis.
      if (shown.size() < description.size()) line.append("…");
    }
    const std::vector<std::string>& concepts = entry.enrichment->concepts;
    if (!concepts.empty()) {
      const std::vector<std::string> shown(concepts.begin(),
                                           concepts.begin() + std::min(concepts.size(), kShownConcepts));
      line.append(" [").append(map_joined(shown, ", ")).append("]");
    }
  }
  std::vector<std::string> parts;
  if (table.time_column) parts.push_back("time: " + *table.time_column);
  if (const auto values = columns_with_role(entry, kValueRoles); !values.empty()) {
    parts.push_back("value: " + map_joined(values, ", "));
  }
  if (const auto segments = columns_with_role(entry, kSegmentRoles); !segments.empty()) {
    parts.push_back("segments: " + map_joined(segments, ", "));
  }
  if (const auto links = link_targets(entry); !links.empty()) parts.push_back("links: " + map_joined(links, ", "));
  if (!parts.empty()) line.append(" (").append(map_joined(parts, "; ")).append(")");
  return line;
}

std::string section_text(std::string_view heading, const std::vector<const RankedTable*>& tables, std::size_t limit) {
  std::string text = "- " + std::string(heading) + ":";
  // The tables arrive ranked, so the limit drops the lowest: of nine with a limit of 6, the first
  // six get a line and nothing mentions the other three.
  for (std::size_t i = 0; i < tables.size() && i < limit; ++i) text.append("\n").append(table_line(*tables[i]));
  return text;
}

}  // namespace

std::string render_business_map(const schema_index::SchemaRagIndex& index) {
  const std::vector<RankedTable> tables = ranked_tables(index);
  std::vector<std::string> sections;
  for (const EntitySection& section : kEntitySections) {
    std::vector<const RankedTable*> members;
    for (const RankedTable& table : tables) {
      // A table has one entity_kind and so lands in at most one section. Once a section has a
      // member, tables without a listed kind do not appear in the map.
      if (table.entry->enrichment && table.entry->enrichment->entity_kind == section.kind) members.push_back(&table);
    }
    if (!members.empty()) sections.push_back(section_text(section.heading, members, kTablesPerSection));
  }
  if (sections.empty()) {
    std::vector<const RankedTable*> plain;
    for (const RankedTable& table : tables) {
      // Matches "view" and "MATERIALIZED VIEW" alike. This test applies to the fallback alone; a
      // view with a listed kind still shows in its section.
      if (core::ascii_upper(table.entry->table_type).find("VIEW") == std::string::npos) plain.push_back(&table);
    }
    // An empty index, or one with nothing but views and no listed kind, gives an empty string
    // without the map heading.
    if (plain.empty()) return {};
    sections.push_back(section_text(kFallbackHeading, plain, kFallbackTables));
  }
  return std::string(kMapHeading) + "\n" + map_joined(sections, "\n");
}

}  // namespace quorvel::ai
