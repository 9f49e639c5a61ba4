/*
 * Reads model replies leniently into table enrichments and writes them to one connection's index
 * in two phases, first the failed attempts and then the replies. Each phase takes the writer lock
 * itself, works on its own index value and saves only when an entry changed. The small readers
 * accept a null pointer and give an empty result, so a missing key, a wrong type and a blank text
 * look the same further on. That emptiness later decides which columns are dropped and when a
 * table falls back to its own name.
 */
#include "ai/enrichment/enrichment_merge.hpp"

#include <fmt/format.h>

#include "ai/enrichment/enrichment_reply.hpp"
#include "core/log.hpp"
#include "core/time_stamp.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/business_rules.hpp"
#include "schema_index/column_profiles.hpp"
#include "schema_index/index_jobs.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::ai {
namespace {

namespace fs = std::filesystem;
using core::Json;
using schema_index::ColumnEnrichment;
using schema_index::TableEnrichment;

constexpr std::size_t kColumnsConsidered = 6;
constexpr std::size_t kRelationsKept = 6;
constexpr std::size_t kColumnAliasesKept = 2;
constexpr std::size_t kColumnListKept = 4;

// Null and non-string values both read as empty text, which lets callers chain this onto member()
// without checking whether the key exists.
std::string text_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return "";
  return std::string(core::trim_unicode_white_space(value->get_ref<const std::string&>()));
}

const Json* member(const Json& object, std::string_view key) {
  return object.is_object() ? core::find_member(object, key) : nullptr;
}

// The camelCase key, else (only when it is absent) the snake_case twin.
std::string twin_text(const Json& object, std::string_view camel, std::string_view snake) {
  const Json* value = member(object, camel);
  // Presence decides, not content: with "toTable" blank and "to_table" set to "orders", the result
  // is still empty.
  return text_of(value != nullptr ? value : member(object, snake));
}

std::vector<std::string> first(std::vector<std::string> list, std::size_t count) {
  if (list.size() > count) list.resize(count);
  return list;
}

ColumnEnrichment column_from_value(const Json& value) {
  return ColumnEnrichment{.description = text_of(member(value, "description")),
                          .aliases = first(string_list_from_value(member(value, "aliases")), kColumnAliasesKept),
                          .role = text_of(member(value, "role")),
                          .concepts = first(string_list_from_value(member(value, "concepts")), kColumnListKept),
                          .aggregations =
                              first(string_list_from_value(member(value, "aggregations")), kColumnListKept)};
}

// Aggregations alone do not save a column: without a description, alias, role or concept it is
// dropped. When a name comes twice, the later usable note replaces the earlier one, and an empty
// later note leaves the earlier one in place.
void keep_column(schema_index::ColumnEnrichments& columns, std::string_view name, const Json& value) {
  if (name.empty()) return;
  ColumnEnrichment note = column_from_value(value);
  if (note.description.empty() && note.aliases.empty() && note.role.empty() && note.concepts.empty()) return;
  columns.insert_or_assign(std::string(name), std::move(note));
}

schema_index::ColumnEnrichments columns_from_value(const Json* value) {
  schema_index::ColumnEnrichments columns;
  if (value == nullptr) return columns;
  std::size_t considered = 0;
  if (value->is_array()) {
    for (const Json& element : *value) {
      // Counts the elements looked at, not those kept, so a nameless element uses up one of the
      // six places. The test sees 0 to 5 for the first six elements and stops at the seventh.
      if (considered++ == kColumnsConsidered) break;
      keep_column(columns, text_of(member(element, "name")), element);
    }
  } else if (value->is_object()) {
    for (const auto& [name, element] : value->items()) {
      if (considered++ == kColumnsConsidered) break;
      // In the object form the key is the column name; a "name" inside the element is not read.
      keep_column(columns, core::trim_unicode_white_space(name), element);
    }
  }
  return columns;
}

std::vector<schema_index::RelationMeaning> relations_from_value(const Json* value) {
  std::vector<schema_index::RelationMeaning> relations;
  if (value == nullptr || !value->is_array()) return relations;
  for (const Json& element : *value) {
    // Unlike the column cap, this one counts kept relations, so elements without a source column
    // take no place and reading goes on past them.
    if (relations.size() == kRelationsKept) break;
    if (auto relation = relation_from_value(element)) relations.push_back(std::move(*relation));
  }
  return relations;
}

// Phase one: one more failed attempt for each failed table still waiting.
void count_failed_attempts(schema_index::SchemaIndexState& state, const fs::path& profile_dir,
                           std::string_view connection_id, const std::vector<std::string>& failed_tables) {
  if (failed_tables.empty()) return;
  // Held until the function returns, which covers load, edit and save. It has to be released by
  // then, because land_replies takes the writer lock again.
  const schema_index::IndexWriterLock writer = schema_index::lock_index_writer(state, profile_dir, connection_id);
  schema_index::SharedIndex shared =
      schema_index::take_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return;
  schema_index::SchemaRagIndex index = schema_index::take_or_clone_schema_index(std::move(shared));
  bool changed = false;
  for (const std::string& key : failed_tables) {
    schema_index::TableIndexEntry* entry = schema_index::index_table_get(index.tables, key);
    // The index may differ from the one the run started with, so a table that is gone, not
    // indexable or no longer waiting for enrichment is passed over. The test for 255 keeps the
    // counter from going past that value.
    if (entry == nullptr || !schema_index::table_is_indexable(*entry) ||
        !schema_index::entry_needs_enrichment(*entry) || entry->enrichment_attempts == 255) {
      continue;
    }
    ++entry->enrichment_attempts;
    changed = true;
  }
  if (changed) schema_index::save_schema_index_and_cache(state, profile_dir, std::move(index));
}

// Phase two: every reply that reads as JSON replaces its table's enrichment.
void land_replies(schema_index::SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id,
                  const std::vector<std::pair<std::string, std::string>>& table_replies) {
  const schema_index::IndexWriterLock writer = schema_index::lock_index_writer(state, profile_dir, connection_id);
  schema_index::SharedIndex shared =
      schema_index::take_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return;
  // Read once for the whole run, so the documents rebuilt below all use the same rules text.
  const schema_index::RulesMap rules =
      schema_index::rules_by_table(schema_index::load_business_rules(profile_dir, connection_id).text);
  if (table_replies.empty()) return;
  schema_index::SchemaRagIndex index = schema_index::take_or_clone_schema_index(std::move(shared));
  bool changed = false;
  for (const auto& [key, text] : table_replies) {
    const std::optional<Json> reply = read_raw_reply(text);
    // A reply that cannot be read leaves the table's present enrichment, attempts and vectors as
    // they are; the other replies still land.
    if (!reply) {
      core::log_line("schema-enrich", fmt::format("{}: unexpected non-JSON payload, skipped", key));
      continue;
    }
    TableEnrichment enrichment = enrichment_from_reply(*reply);
    schema_index::TableIndexEntry* entry = schema_index::index_table_get(index.tables, key);
    if (entry == nullptr) continue;
    // Only these four parts decide the fallback; a purpose, entity kind, concepts or relations in
    // the reply do not prevent it and are kept. A table named "order_items" then gets that name as
    // its description and "order" and "items" as keywords.
    if (enrichment.description.empty() && enrichment.aliases.empty() && enrichment.keywords.empty() &&
        enrichment.columns.empty()) {
      enrichment.description = entry->name;
      enrichment.keywords = name_keywords(entry->name);
    }
    const auto table_rules = rules.find(key);
    entry->enrichment = std::move(enrichment);
    entry->enrichment_attempts = 0;
    // Has to follow the assignment of the enrichment, since the document is built from the entry
    // itself. A table without rules passes null.
    entry->document =
        schema_index::build_entry_document(*entry, table_rules == rules.end() ? nullptr : &table_rules->second);
    entry->embedding.reset();
    schema_index::clear_column_embeddings(entry->column_embeddings);
    changed = true;
  }
  if (!changed) return;
  // Runs after the loop because the entries above have just lost their vectors. This and the time
  // stamp must come before the save, which moves the index away.
  schema_index::refresh_embedding_ready(index);
  index.indexed_at = core::now_rfc3339_utc();
  schema_index::save_schema_index_and_cache(state, profile_dir, std::move(index));
  // Done after the save, and only when something landed, so that retrievals cached from the former
  // documents are not served for this connection.
  schema_index::evict_retrieval_cache_for_connection(state, connection_id);
}

}  // namespace

std::vector<std::string> string_list_from_value(const Json* value) {
  std::vector<std::string> pieces;
  const auto keep = [&pieces](std::string_view piece) {
    const std::string_view trimmed = core::trim_unicode_white_space(piece);
    if (!trimmed.empty()) pieces.emplace_back(trimmed);
  };
  if (value == nullptr) return pieces;
  if (value->is_string()) {
    std::string_view rest = value->get_ref<const std::string&>();
    // Without a comma, substr takes the whole rest and the loop ends after keeping it. "a, ,b"
    // gives "a" and "b", and a trailing comma leaves an empty last piece that keep drops.
    while (true) {
      const std::size_t comma = rest.find(',');
      keep(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (value->is_array()) {
    for (const Json& element : *value) {
      if (element.is_string()) keep(element.get_ref<const std::string&>());
    }
  }
  return pieces;
}

std::optional<schema_index::RelationMeaning> relation_from_value(const Json& value) {
  schema_index::RelationMeaning relation{.from_column = twin_text(value, "fromColumn", "from_column"),
                                         .to_table = twin_text(value, "toTable", "to_table"),
                                         .to_column = twin_text(value, "toColumn", "to_column"),
                                         .meaning = text_of(member(value, "meaning"))};
  // The source column is the only required part; target table, target column and meaning may stay
  // empty.
  if (relation.from_column.empty()) return std::nullopt;
  return relation;
}

std::vector<std::string> name_keywords(std::string_view table_name) {
  std::vector<std::string> words;
  std::string_view rest = table_name;
  // "order__items" is cut into "order", an empty piece and "items", giving two words. Repeated
  // words are not merged.
  while (true) {
    const std::size_t cut = rest.find('_');
    const std::string_view piece = rest.substr(0, cut);
    if (!piece.empty()) words.push_back(core::unicode_lower(piece));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return words;
}

// Table-level lists are taken at full length, while the lists inside a column are cut. A reply
// that is not an object gives an enrichment with every part empty, which land_replies then fills
// from the table name.
TableEnrichment enrichment_from_reply(const Json& reply) {
  return TableEnrichment{.description = text_of(member(reply, "description")),
                         .purpose = text_of(member(reply, "purpose")),
                         .aliases = string_list_from_value(member(reply, "aliases")),
                         .keywords = string_list_from_value(member(reply, "keywords")),
                         .columns = columns_from_value(member(reply, "columns")),
                         .entity_kind = twin_text(reply, "entityKind", "entity_kind"),
                         .concepts = string_list_from_value(member(reply, "concepts")),
                         .relations = relations_from_value(member(reply, "relations"))};
}

schema_index::SchemaIndexStatus merge_enrichment_results(
    schema_index::SchemaIndexState& state, const fs::path& profile_dir, std::string_view connection_id,
    const std::vector<std::string>& failed_tables,
    const std::vector<std::pair<std::string, std::string>>& table_replies) {
  // Failures are counted before replies land, so a table named in both lists ends with its
  // attempts back at zero if its reply could be read and its entry exists.
  count_failed_attempts(state, profile_dir, connection_id, failed_tables);
  land_replies(state, profile_dir, connection_id, table_replies);
  // Outside the writer lock: the status takes it itself to settle entries.
  return schema_index::compute_index_status(state, profile_dir, connection_id);
}

}  // namespace quorvel::ai
