#pragma once
// The business vocabulary that retrieval, the table packets and the profile
// lines share: normalised terms, measure roles and their default
// aggregations, the analytical paths of a measure through a table's foreign
// keys and their one-line expression, whether the question mentions a term,
// the semantic candidates' order and de-duplication, and the focus-schema
// test. Pure functions over the index and its enrichment.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ai/retrieval/term_matching.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::ai::retrieval {

using TermSet = std::set<std::string, std::less<>>;

struct MeasurePath {
  std::string dimension{};
  std::string target_table{};
  std::string fk_column{};
  std::string via{};
  std::string table{};
  std::string measure_column{};
  std::string measure_role{};
  std::vector<std::string> aggregations{};
  std::vector<std::string> concepts{};
  bool operator==(const MeasurePath&) const = default;
};

enum class CandidateKind : std::uint8_t { kConcept = 0, kMeasure = 1, kDimension = 2, kPath = 3 };

std::string_view candidate_kind_name(CandidateKind kind);

struct SemanticCandidate {
  std::string text{};
  std::string label{};
  std::vector<std::string> terms{};
  std::vector<std::string> aggregations{};
  std::optional<std::string> column{};
  std::optional<std::string> expression{};
  std::optional<std::string> target{};
  float score = 88.0F;
  CandidateKind kind = CandidateKind::kConcept;
};

// Blanks stripped, Unicode lower case, spaces and "-" to "_".
std::string normalize_term(std::string_view term);
TermSet term_set(const std::vector<std::string>& terms);
void push_term_unique(std::vector<std::string>& terms, TermSet& seen, std::string_view term);
bool is_measure_role(std::string_view role);
// The stored aggregations, else SUM, AVG, MIN, MAX for a measure role.
std::vector<std::string> default_aggregations(std::string_view role, const std::vector<std::string>& aggregations);
bool sets_intersect(const TermSet& a, const TermSet& b);

// True without focus schemas; else the table's schema (or the key's
// qualifier when the index lacks it) equals one of them ignoring ASCII case.
bool table_in_focus_schemas(const schema_index::SchemaRagIndex& index, std::string_view key,
                            const std::vector<std::string>& focus_schemas);

bool question_mentions_term(std::string_view term, QuestionMatcher& question);

// One path per usable foreign key and measure column, foreign keys
// outermost, measure columns in name order.
std::vector<MeasurePath> measure_paths(const schema_index::SchemaRagIndex& index, const std::string& key,
                                       const schema_index::TableIndexEntry& entry);

// "customer —PLACED_BY→ SUM(orders.total)"; without a via text the two
// parts are joined by " → ".
std::string measure_expression(const MeasurePath& path);

void sort_measure_paths(std::vector<MeasurePath>& paths);
void sort_semantic_candidates(std::vector<SemanticCandidate>& candidates);
std::string candidate_key(const SemanticCandidate& candidate);
void push_candidate_unique(std::vector<SemanticCandidate>& candidates, SemanticCandidate candidate);

template <typename KeySet>
std::vector<schema_index::FkRelation> relations_within(const std::vector<schema_index::FkRelation>& relations,
                                                       const KeySet& tables) {
  std::vector<schema_index::FkRelation> out;
  for (const auto& relation : relations) {
    if (tables.contains(relation.table)) out.push_back(relation);
  }
  return out;
}

}  // namespace quorvel::ai::retrieval
