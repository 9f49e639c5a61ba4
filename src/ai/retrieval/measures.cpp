/*
 * Turns the enrichment stored with tables into measure vocabulary that can be compared, printed
 * and ranked. Terms are compared through normalize_term, so a TermSet holds normalised forms while
 * lists may keep the spelling first met. measure_paths joins a table's measure columns to the
 * tables its foreign keys reach, using the local helpers for target, dimension and concepts, and
 * measure_expression prints one such path. Nothing here keeps state between calls;
 * question_mentions_term works on a matcher its caller owns.
 */
#include "ai/retrieval/measures.hpp"

#include <algorithm>

#include "ai/retrieval/retrieval_text.hpp"
#include "ai/retrieval/term_matching.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::SchemaRagIndex;
using schema_index::TableIndexEntry;

// An empty referenced schema means the referring table's own. If that exact key is not indexed,
// the first key met with the same table name is taken, whatever its schema; the leading dot keeps
// "orders" from matching "sales.old_orders". An empty result makes measure_paths skip the foreign
// key.
std::string path_target(const SchemaRagIndex& index, const TableIndexEntry& entry,
                        const db::ForeignKeyInfo& foreign_key) {
  const std::string& schema = foreign_key.referenced_schema.empty() ? entry.schema : foreign_key.referenced_schema;
  std::string exact = schema + "." + foreign_key.referenced_table;
  if (index.tables.contains(exact)) return exact;
  const std::string suffix = "." + foreign_key.referenced_table;
  for (const auto& [key, other] : index.tables) {
    if (key.ends_with(suffix)) return key;
  }
  return {};
}

// Needs entry.enrichment to be set, which measure_paths checks first. The role noted on the
// foreign-key column wins over the target's entity kind; with neither, measure_expression falls
// back to the target table.
std::string path_dimension(const SchemaRagIndex& index, const TableIndexEntry& entry, const std::string& fk_column,
                           const std::string& target) {
  const auto& columns = entry.enrichment->columns;
  const auto note = columns.find(fk_column);
  if (note != columns.end() && !note->second.role.empty()) return note->second.role;
  const auto target_entry = index.tables.find(target);
  if (target_entry != index.tables.end() && target_entry->second.enrichment &&
      !target_entry->second.enrichment->entity_kind.empty()) {
    return target_entry->second.enrichment->entity_kind;
  }
  return {};
}

// Duplicates are judged on the normalised form but the first trimmed spelling is kept, table
// concepts first: "Net Sales" followed by "net-sales" leaves just "Net Sales".
std::vector<std::string> path_concepts(const std::vector<std::string>& table_concepts,
                                       const std::vector<std::string>& column_concepts) {
  std::vector<std::string> out;
  TermSet seen;
  for (const auto* list : {&table_concepts, &column_concepts}) {
    for (const std::string& concept_text : *list) {
      const std::string_view stripped = core::trim_unicode_white_space(concept_text);
      if (stripped.empty()) continue;
      if (seen.insert(normalize_term(stripped)).second) out.emplace_back(stripped);
    }
  }
  return out;
}

}  // namespace

std::string_view candidate_kind_name(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::kConcept: return "concept";
    case CandidateKind::kMeasure: return "measure";
    case CandidateKind::kDimension: return "dimension";
    case CandidateKind::kPath: return "path";
  }
  return "concept";
}

// Separators are replaced one for one, so " Net-Sales " becomes "net_sales" but two inner spaces
// become two underscores. Trimming comes first, or outer blanks would turn into underscores too.
std::string normalize_term(std::string_view term) {
  std::string out = core::unicode_lower(core::trim_unicode_white_space(term));
  std::replace(out.begin(), out.end(), ' ', '_');
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

TermSet term_set(const std::vector<std::string>& terms) {
  TermSet out;
  for (const std::string& term : terms) {
    std::string normalized = normalize_term(term);
    if (!normalized.empty()) out.insert(std::move(normalized));
  }
  return out;
}

// The set alone decides on duplicates, so it must hold the normalised forms of what terms already
// contains; terms itself receives the trimmed original spelling.
void push_term_unique(std::vector<std::string>& terms, TermSet& seen, std::string_view term) {
  std::string normalized = normalize_term(term);
  if (normalized.empty() || seen.contains(normalized)) return;
  seen.insert(std::move(normalized));
  terms.emplace_back(core::trim_unicode_white_space(term));
}

bool is_measure_role(std::string_view role) {
  const std::string normalized = normalize_term(role);
  return normalized == "measure" || normalized == "transaction_value";
}

std::vector<std::string> default_aggregations(std::string_view role, const std::vector<std::string>& aggregations) {
  if (!aggregations.empty()) return aggregations;
  if (is_measure_role(role)) return {"SUM", "AVG", "MIN", "MAX"};
  return {};
}

// An empty set intersects nothing, so a caller that reads empty as "no restriction" has to test
// for that first.
bool sets_intersect(const TermSet& a, const TermSet& b) {
  const TermSet& smaller = a.size() <= b.size() ? a : b;
  const TermSet& larger = a.size() <= b.size() ? b : a;
  return std::any_of(smaller.begin(), smaller.end(), [&](const std::string& term) { return larger.contains(term); });
}

bool table_in_focus_schemas(const SchemaRagIndex& index, std::string_view key,
                            const std::vector<std::string>& focus_schemas) {
  if (focus_schemas.empty()) return true;
  std::string_view schema;
  const auto entry = index.tables.find(std::string(key));
  if (entry != index.tables.end()) {
    schema = entry->second.schema;
  } else {
    const auto split = schema_index::split_qualified_name(key);
    // A key that is neither indexed nor qualified has no schema to compare and counts as out of
    // focus.
    if (!split) return false;
    schema = split->first;
  }
  return std::any_of(focus_schemas.begin(), focus_schemas.end(),
                     [&](const std::string& focus) { return core::equals_ignoring_ascii_case(schema, focus); });
}

// Tries the whole term, then its cleaned form, then each alphanumeric run in it, so that
// "net-sales" can be found through "sales" alone. Cleaned forms of one or two bytes are skipped in
// these word lookups.
bool question_mentions_term(std::string_view term, QuestionMatcher& question) {
  const std::string_view t = core::trim_unicode_white_space(term);
  if (t.empty()) return false;
  if (question.contains_word(t)) return true;
  const std::string n = clean_term(t);
  if (n.size() > 2 && question.contains_word(n)) return true;
  // Runs are cut on code points rather than bytes, so that an accented letter does not split a
  // word.
  const std::u32string chars = decode_utf8(t);
  std::size_t at = 0;
  while (at < chars.size()) {
    while (at < chars.size() && !is_unicode_alphanumeric(chars[at])) ++at;
    std::size_t end = at;
    while (end < chars.size() && is_unicode_alphanumeric(chars[end])) ++end;
    if (end > at) {
      const std::string c = clean_term(encode_utf8(std::u32string_view(chars).substr(at, end - at)));
      if (c.size() > 2 && (question.contains_word(c) || question.any_term_matches(c))) return true;
    }
    at = end;
  }
  if (question.any_term_matches(t)) return true;
  return !n.empty() && question.any_term_matches(n);
}

// Pairs each usable foreign key with each measure column: two keys and three measures give six
// paths. Without enrichment or measure columns there are none.
std::vector<MeasurePath> measure_paths(const SchemaRagIndex& index, const std::string& key,
                                       const TableIndexEntry& entry) {
  std::vector<MeasurePath> paths;
  if (!entry.enrichment) return paths;
  const schema_index::TableEnrichment& enrichment = *entry.enrichment;
  std::vector<const std::pair<const std::string, schema_index::ColumnEnrichment>*> measures;
  for (const auto& column : enrichment.columns) {
    if (is_measure_role(column.second.role)) measures.push_back(&column);
  }
  if (measures.empty()) return paths;
  for (const db::ForeignKeyInfo& foreign_key : entry.foreign_keys) {
    if (foreign_key.columns.empty() || foreign_key.referenced_columns.empty()) continue;
    const std::string target = path_target(index, entry, foreign_key);
    if (target.empty()) continue;
    // For a foreign key over several columns, the first one stands for it in the dimension, the
    // relation lookup and the path.
    const std::string& fk_column = foreign_key.columns.front();
    const std::string dimension = path_dimension(index, entry, fk_column, target);
    std::string via;
    for (const schema_index::RelationMeaning& relation : enrichment.relations) {
      if (relation.from_column == fk_column) {
        via = relation.meaning;
        break;
      }
    }
    for (const auto* measure : measures) {
      paths.push_back(MeasurePath{dimension, target, fk_column, via, key, measure->first, measure->second.role,
                                  default_aggregations(measure->second.role, measure->second.aggregations),
                                  path_concepts(enrichment.concepts, measure->second.concepts)});
    }
  }
  return paths;
}

// The first aggregation is the one shown. SUM covers an empty list, which measure_paths does not
// produce, because its columns have a measure role and so get defaults.
std::string measure_expression(const MeasurePath& path) {
  std::string out = path.dimension.empty() ? path.target_table : path.dimension;
  // With no relation meaning the arrow stands alone, so that the dimension
  // and the aggregation do not run together.
  out += path.via.empty() ? " → " : " —" + path.via + "→ ";
  out += path.aggregations.empty() ? "SUM" : path.aggregations.front();
  const auto split = schema_index::split_qualified_name(path.table);
  const std::string_view bare = split ? split->second : std::string_view(path.table);
  out += "(" + std::string(bare) + "." + path.measure_column + ")";
  return out;
}

// Two foreign keys from one measure to the same target tie on all three fields, and the stable
// sort keeps them in foreign-key order.
void sort_measure_paths(std::vector<MeasurePath>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const MeasurePath& a, const MeasurePath& b) {
    return std::tie(a.table, a.measure_column, a.target_table) < std::tie(b.table, b.measure_column, b.target_table);
  });
}

void sort_semantic_candidates(std::vector<SemanticCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const SemanticCandidate& a, const SemanticCandidate& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.text < b.text;
  });
}

// Label, terms, aggregations, score and target are left out, so candidates that differ in these
// alone count as duplicates. A measure without an expression gives, for example,
// "measure|sales.orders|total|".
std::string candidate_key(const SemanticCandidate& candidate) {
  return std::string(candidate_kind_name(candidate.kind)) + "|" + candidate.text + "|" +
         candidate.column.value_or("") + "|" + candidate.expression.value_or("");
}

// The first candidate with a given key wins; a later one is dropped, not merged into it.
void push_candidate_unique(std::vector<SemanticCandidate>& candidates, SemanticCandidate candidate) {
  const std::string key = candidate_key(candidate);
  const bool present = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const SemanticCandidate& c) { return candidate_key(c) == key; });
  if (!present) candidates.push_back(std::move(candidate));
}

}  // namespace quorvel::ai::retrieval
