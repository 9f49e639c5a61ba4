/*
 * Picks the tables of a connection's index that still lack a data profile, most useful first, and
 * returns them as table metadata. The task reads the shared index without a lock, filters its
 * entries, sorts pointers to them by `profile_priority` and then by key, and copies only those
 * within the limit.
 */
#include "schema_index/pending_profiles.hpp"

#include <algorithm>
#include <limits>

#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::schema_index {
namespace {

constexpr std::size_t kDefaultPendingLimit = 25;
constexpr std::size_t kMaxPendingLimit = 200;

// Lower ranks come first. A table with no known kind gets 4 and so goes ahead of one whose kind is
// not in this list, which gets 5.
int entity_kind_rank(const TableIndexEntry& entry) {
  if (!entry.enrichment || entry.enrichment->entity_kind.empty()) return 4;
  const std::string& kind = entry.enrichment->entity_kind;
  if (kind == "transaction") return 0;
  if (kind == "event") return 1;
  if (kind == "party" || kind == "product") return 2;
  if (kind == "bridge") return 3;
  return 5;
}

}  // namespace

std::size_t pending_profile_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return kDefaultPendingLimit;
  // Clamping happens in 64 bits before the cast, so a huge request cannot wrap: 0 becomes 1, and
  // 5000 becomes 200.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxPendingLimit));
}

// No list selects every table, while an empty list selects none. A name may match the key or the
// bare table name, ignoring ASCII case, so one name can select several entries that share it under
// different keys.
bool requested_table_matches(const std::optional<std::vector<std::string>>& requested, std::string_view key,
                             const TableIndexEntry& entry) {
  if (!requested) return true;
  const std::string lower_key = core::ascii_lower(key);
  const std::string lower_name = core::ascii_lower(entry.name);
  return std::any_of(requested->begin(), requested->end(), [&](const std::string& name) {
    const std::string lower = core::ascii_lower(name);
    return lower == lower_key || lower == lower_name;
  });
}

std::pair<int, std::uint64_t> profile_priority(const TableIndexEntry& entry) {
  // Subtracting from the maximum turns "more foreign keys" into "smaller value": of two tables of
  // equal rank, one with 3 keys gets max-3 and sorts before one with 1 key at max-1.
  return {entity_kind_rank(entry), std::numeric_limits<std::uint64_t>::max() - entry.foreign_keys.size()};
}

TableMetadata table_metadata_from_entry(const TableIndexEntry& entry) {
  return TableMetadata{.schema = entry.schema,
                       .name = entry.name,
                       .table_type = entry.table_type,
                       .columns = entry.columns,
                       .foreign_keys = entry.foreign_keys,
                       .indexes = entry.indexes,
                       .definition = std::nullopt};
}

std::string write_table_metadata_list(const std::vector<TableMetadata>& tables) { return core::to_json_text(tables); }

std::vector<TableMetadata> pending_profiles_task(SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                                 std::string_view connection_id, std::size_t limit,
                                                 const std::optional<std::vector<std::string>>& requested) {
  const SharedIndex index = load_schema_index(state, profile_dir, connection_id);
  if (!index) return {};
  // These pointers reach into `index`, whose shared ownership keeps the entries alive until the
  // function returns, even if the cache drops them meanwhile.
  std::vector<std::pair<const std::string*, const TableIndexEntry*>> candidates;
  for (const auto& [key, entry] : index->tables) {
    // Any existing profile excludes the entry, even one marked as having stale counts; so does any
    // object that is not a plain table.
    if (entry.profile || table_object_kind(entry.table_type) != TableObjectKind::kTable) continue;
    if (!requested_table_matches(requested, key, entry)) continue;
    candidates.emplace_back(&key, &entry);
  }
  // Keys are unique, so the order is total; std::string compares bytes as
  // unsigned characters.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    const auto priority_a = profile_priority(*a.second);
    const auto priority_b = profile_priority(*b.second);
    if (priority_a != priority_b) return priority_a < priority_b;
    return *a.first < *b.first;
  });
  // Cutting after the sort keeps the highest priorities; `limit` is used as given, so callers
  // apply `pending_profile_limit` themselves if they want its bounds.
  if (candidates.size() > limit) candidates.resize(limit);
  std::vector<TableMetadata> tables;
  tables.reserve(candidates.size());
  for (const auto& [key, entry] : candidates) tables.push_back(table_metadata_from_entry(*entry));
  return tables;
}

}  // namespace quorvel::schema_index
