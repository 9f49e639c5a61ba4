// The planner's last stages: tables named by relevant business rules, the
// context text, the semantic candidates (measures, dimensions, concepts and
// analytical paths the question seems to ask for), the strategy label and
// the plan itself.

#include <algorithm>

#include "ai/retrieval/retrieval_text.hpp"
#include "ai/retrieval/measures.hpp"
#include "ai/retrieval/planner_stages.hpp"
#include "ai/retrieval/relevant_rules.hpp"
#include "ai/retrieval/schema_context.hpp"
#include "ai/retrieval/term_matching.hpp"
#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_jobs.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::SchemaRagIndex;

// Caps the tables that business rules may add to a plan, however many rules are relevant.
constexpr std::size_t kRuleTables = 4;
constexpr std::size_t kCandidateLines = 8;

// Rules are optional: an AppError while loading gives nullopt and the plan goes on. Exceptions of
// other types still reach the caller.
std::optional<schema_index::BusinessRulesStore> load_rules(const std::filesystem::path& profile_dir,
                                                           const SchemaRagIndex& index) {
  try {
    return schema_index::load_business_rules(profile_dir, index.connection_id);
  } catch (const core::AppError&) {
    return std::nullopt;  // the plan is built without rules
  }
}

// An exact key wins; otherwise the first key equal apart from ASCII case is returned in the
// index's own spelling, so that later exact lookups work. The reference must be the whole key:
// "orders" does not find "sales.orders".
std::optional<std::string> index_key_for(const SchemaRagIndex& index, const std::string& reference) {
  if (index.tables.contains(reference)) return reference;
  for (const auto& [key, entry] : index.tables) {
    if (core::equals_ignoring_ascii_case(key, reference)) return key;
  }
  return std::nullopt;
}

// Works in two passes. The first collects up to four indexed tables from the relevant rules, in
// rule order, leaving out those already planned; the second drops those outside the focus schemas
// and appends the rest. The cap counts tables before the focus filter, so fewer than four may be
// appended.
void add_rule_tables(PlanWork& work, const schema_index::BusinessRulesStore& store) {
  std::vector<std::string> lowered_order;
  for (const std::string& key : work.order) lowered_order.push_back(core::unicode_lower(key));
  std::vector<std::string> added;
  for (const ScoredRule& rule : relevant_business_rules(store.text, work.request.query)) {
    for (const std::string& reference : rule.tables) {
      if (added.size() == kRuleTables) break;
      const std::optional<std::string> key = index_key_for(work.index, reference);
      if (!key) continue;
      const std::string lowered = core::unicode_lower(*key);
      if (std::find(lowered_order.begin(), lowered_order.end(), lowered) != lowered_order.end()) continue;
      const bool repeated = std::any_of(added.begin(), added.end(),
                                        [&](const std::string& a) { return core::equals_ignoring_ascii_case(a, *key); });
      if (!repeated) added.push_back(*key);
    }
    // The inner break leaves one rule's table list; this one stops the walk over the rules as
    // well.
    if (added.size() == kRuleTables) break;
  }
  for (const std::string& key : added) {
    if (!table_in_focus_schemas(work.index, key, work.request.focus_schemas)) continue;
    if (std::find(work.order.begin(), work.order.end(), key) != work.order.end()) continue;
    work.order.push_back(key);
    // Marks the table for render_schema_context, which receives this set along with the order. The
    // seed set is left alone, so an added table that is not a seed counts as joined in
    // strategy_of.
    work.full_block_tables.insert(key);
  }
}

// Each list keeps terms in the spelling first met, and its matching set holds their normalised
// forms for push_term_unique.
struct MentionedTerms {
  std::vector<std::string> measure_terms, measure_kinds, concept_terms;
  TermSet measure_seen, kinds_seen, concept_seen;
  std::optional<std::string> asked_aggregation;
};

// Walks the enrichment of the whole index and sorts what the question mentions into measure terms,
// measure kinds and other concepts. These groups later act as separate filters in
// semantic_candidates, so the group a term lands in decides which candidates it can bring up.
MentionedTerms mentioned_terms(const SchemaRagIndex& index, std::string_view query,
                              const std::shared_ptr<PreparedWords>& words) {
  QuestionMatcher question(query, words);
  auto mentioned = [&](std::string_view term) { return question_mentions_term(term, question); };
  MentionedTerms m;
  for (const auto& [key, entry] : index.tables) {
    if (!entry.enrichment) continue;
    const schema_index::TableEnrichment& e = *entry.enrichment;
    // The kind "transaction" is not a measure role, but here it also sends the table's concepts to
    // the measure terms.
    const bool transaction_like = is_measure_role(e.entity_kind) || normalize_term(e.entity_kind) == "transaction";
    for (const std::string& concept_text : e.concepts) {
      if (!mentioned(concept_text)) continue;
      if (transaction_like) push_term_unique(m.measure_terms, m.measure_seen, concept_text);
      else push_term_unique(m.concept_terms, m.concept_seen, concept_text);
    }
    if (!e.entity_kind.empty() && mentioned(e.entity_kind)) {
      if (transaction_like) push_term_unique(m.measure_kinds, m.kinds_seen, e.entity_kind);
      else push_term_unique(m.concept_terms, m.concept_seen, e.entity_kind);
    }
    for (const auto& [column, note] : e.columns) {
      const bool measure_role = is_measure_role(note.role);
      for (const std::string& concept_text : note.concepts) {
        if (!mentioned(concept_text)) continue;
        // A concept on a column without a role is taken as a measure term. For a column with some
        // other role the role is stored instead of the concept, because the dimension test
        // compares roles: if the question mentions "buyer" and the column's role is "customer",
        // "customer" is what gets recorded.
        if (measure_role || note.role.empty()) push_term_unique(m.measure_terms, m.measure_seen, concept_text);
        else push_term_unique(m.concept_terms, m.concept_seen, note.role);
      }
      if (!note.role.empty() && mentioned(note.role)) {
        if (measure_role) push_term_unique(m.measure_kinds, m.kinds_seen, note.role);
        else push_term_unique(m.concept_terms, m.concept_seen, note.role);
      }
      // The first mentioned aggregation met in index order is kept, and later columns are no
      // longer searched for one.
      if (!m.asked_aggregation) {
        for (const std::string& aggregation : note.aggregations) {
          if (mentioned(aggregation)) {
            m.asked_aggregation = aggregation;
            break;
          }
        }
      }
    }
  }
  return m;
}

// The wanted value must already be normalised, as just the list side is normalised here: "avg"
// matches a stored "AVG". No wanted value accepts any list.
bool aggregation_in(const std::optional<std::string>& wanted, const std::vector<std::string>& aggregations) {
  if (!wanted) return true;
  return std::any_of(aggregations.begin(), aggregations.end(),
                     [&](const std::string& a) { return normalize_term(a) == *wanted; });
}

// Unlike path_concepts, this returns the normalised forms themselves: "Net Sales" and "net-sales"
// give a single "net_sales". Terms of the first list come first.
std::vector<std::string> normalized_distinct(const std::vector<std::string>& first,
                                             const std::vector<std::string>& second) {
  std::vector<std::string> out;
  for (const auto* list : {&first, &second}) {
    for (const std::string& term : *list) {
      std::string normalized = normalize_term(term);
      if (!normalized.empty() && std::find(out.begin(), out.end(), normalized) == out.end()) {
        out.push_back(std::move(normalized));
      }
    }
  }
  return out;
}

// A target that is not indexed or has no enrichment has no concepts to offer and fails the test.
bool target_has_concept_in(const SchemaRagIndex& index, const std::string& target, const TermSet& ct) {
  const auto entry = index.tables.find(target);
  if (entry == index.tables.end() || !entry->second.enrichment) return false;
  const auto& concepts = entry->second.enrichment->concepts;
  return std::any_of(concepts.begin(), concepts.end(),
                     [&](const std::string& c) { return ct.contains(normalize_term(c)); });
}

// Builds candidates in two passes, tables and columns first and then the measure paths, filtered
// by the mentioned terms. For measures and paths an empty group sets no restriction as long as
// another relevant group has terms. When all groups are empty nothing qualifies, even if an
// aggregation was asked for, and the term scores at the end supply the candidates.
std::vector<SemanticCandidate> semantic_candidates(const SchemaRagIndex& index, std::string_view query,
                                                   const std::shared_ptr<PreparedWords>& words) {
  const MentionedTerms m = mentioned_terms(index, query, words);
  const TermSet mt = term_set(m.measure_terms);
  const TermSet mk = term_set(m.measure_kinds);
  const TermSet ct = term_set(m.concept_terms);
  std::optional<std::string> agg;
  if (m.asked_aggregation) {
    std::string normalized = normalize_term(*m.asked_aggregation);
    if (!normalized.empty()) agg = std::move(normalized);
  }
  std::vector<SemanticCandidate> candidates;
  std::vector<MeasurePath> paths;
  for (const auto& [key, entry] : index.tables) {
    // Can run before the enrichment check, since measure_paths returns an empty list for a table
    // without enrichment.
    std::vector<MeasurePath> table_paths = measure_paths(index, key, entry);
    paths.insert(paths.end(), table_paths.begin(), table_paths.end());
    if (!entry.enrichment) continue;
    const schema_index::TableEnrichment& e = *entry.enrichment;
    if (!mt.empty() && sets_intersect(term_set(e.concepts), mt)) {
      push_candidate_unique(candidates, {.text = key, .label = e.entity_kind, .terms = e.concepts,
                                         .kind = CandidateKind::kConcept});
    }
    for (const auto& [column, note] : e.columns) {
      const std::string role = normalize_term(note.role);
      // All three tests must pass. Say the question mentions "revenue" and "avg", and a measure
      // column with the concept "revenue" stores no aggregations: the concepts meet, no kind was
      // asked for, and the default SUM, AVG, MIN, MAX contains "avg" once normalised, so the
      // column becomes a candidate.
      if (is_measure_role(note.role) && (!mt.empty() || !mk.empty())) {
        // Table concepts count for the column too, so a measure column without concepts of its own
        // can still match through its table.
        std::vector<std::string> both = note.concepts;
        both.insert(both.end(), e.concepts.begin(), e.concepts.end());
        const std::vector<std::string> aggregations = default_aggregations(note.role, note.aggregations);
        const TermSet normalized_aggregations = term_set(aggregations);
        const bool concepts_ok = mt.empty() || sets_intersect(term_set(both), mt);
        const bool kind_ok = mk.empty() || mk.contains(role);
        const bool aggregation_ok = !agg || normalized_aggregations.contains(*agg);
        if (concepts_ok && kind_ok && aggregation_ok) {
          push_candidate_unique(candidates, {.text = key, .label = note.role,
                                             .terms = normalized_distinct(note.concepts, e.concepts),
                                             .aggregations = aggregations, .column = column,
                                             .kind = CandidateKind::kMeasure});
        }
      }
      // A column without a role cannot match, because term_set leaves empty terms out. The same
      // holds for an empty entity kind or path dimension further down.
      if (!ct.empty() && ct.contains(role)) {
        push_candidate_unique(candidates, {.text = key, .label = note.role, .terms = note.concepts, .column = column,
                                           .kind = CandidateKind::kDimension});
      }
    }
    if (!ct.empty() && ct.contains(normalize_term(e.entity_kind))) {
      push_candidate_unique(candidates, {.text = key, .label = e.entity_kind, .terms = e.concepts,
                                         .kind = CandidateKind::kDimension});
    }
  }
  sort_measure_paths(paths);
  for (const MeasurePath& p : paths) {
    if (!mk.empty() && !mk.contains(normalize_term(p.measure_role))) continue;
    // A path fits the mentioned concepts either through its dimension or through a concept of the
    // table it leads to.
    if (!ct.empty() && !ct.contains(normalize_term(p.dimension)) && !target_has_concept_in(index, p.target_table, ct)) {
      continue;
    }
    if (!mt.empty() && !sets_intersect(term_set(p.concepts), mt)) continue;
    if (agg && !aggregation_in(agg, p.aggregations)) continue;
    // Empty groups pass each filter above, so without this test a question that mentions no term
    // would bring in the paths of the whole index.
    if (mt.empty() && mk.empty() && ct.empty()) continue;
    push_candidate_unique(candidates, {.text = p.table, .label = p.measure_role, .terms = p.concepts,
                                       .aggregations = p.aggregations, .column = p.measure_column,
                                       .expression = measure_expression(p), .target = p.target_table,
                                       .kind = CandidateKind::kPath});
  }
  // The candidates pushed so far share the default score, so this orders them by table key. The
  // sort is stable, so within a table the concept comes first and the paths last.
  sort_semantic_candidates(candidates);
  if (candidates.empty()) {
    // These carry a real score but no label, terms or column, so candidate_line prints just the
    // table key. They keep the order in which enrichment_term_scores returns them.
    for (const auto& [key, score] : enrichment_term_scores(index.tables, query, words)) {
      candidates.push_back({.text = key, .score = score, .kind = CandidateKind::kConcept});
    }
  }
  return candidates;
}

// Empty parts vanish together with their brackets and separators. A full measure line reads "-
// measure: sales.orders.total [measure] SUM,AVG {revenue}", while a path shows just its
// expression.
std::string candidate_line(const SemanticCandidate& c) {
  const std::string column = c.column ? "." + *c.column : "";
  const std::string label = c.label.empty() ? "" : " [" + c.label + "]";
  const std::string aggregations = c.aggregations.empty() ? "" : " " + join_texts(c.aggregations, ",");
  const std::string terms = c.terms.empty() ? "" : " {" + join_texts(c.terms, ", ") + "}";
  switch (c.kind) {
    case CandidateKind::kMeasure: return "- measure: " + c.text + column + label + aggregations + terms;
    case CandidateKind::kDimension: return "- dimension: " + c.text + column + label + terms;
    case CandidateKind::kPath: return "- path: " + c.expression.value_or("");
    case CandidateKind::kConcept: break;
  }
  return "- concept: " + c.text + column + label + terms;
}

std::string_view confidence_label(Confidence confidence) {
  switch (confidence) {
    case Confidence::kHigh: return "high";
    case Confidence::kMedium: return "medium";
    case Confidence::kLow: break;
  }
  return "low";
}

// Joins the sources that contributed and adds the confidence, as in "semantic+keyword+join:high".
// "graph" and "join" exclude each other: a broad plan gets the first, and another plan gets the
// second if its order holds a table that is not a seed. With no source the label is plain
// "fallback", without confidence.
std::string strategy_of(const PlanWork& work) {
  std::vector<std::string> sources;
  if (work.semantic_used) sources.emplace_back("semantic");
  if (!work.keyword.empty()) sources.emplace_back("keyword");
  if (work.broad) {
    sources.emplace_back("graph");
  } else if (std::any_of(work.order.begin(), work.order.end(),
                         [&](const std::string& key) { return !work.seed_set.contains(key); })) {
    sources.emplace_back("join");
  }
  if (sources.empty()) return "fallback";
  return join_texts(sources, "+") + ":" + std::string(confidence_label(work.confidence));
}

// Relations are cut down to tables in the plan, so no entry points outside it. A table missing
// from the graph still gets an entry, with type "table" and no relations.
std::vector<PlanGraphEntry> plan_graph(const PlanWork& work) {
  const TableKeySet in_plan(work.order.begin(), work.order.end());
  std::vector<PlanGraphEntry> graph;
  for (const std::string& key : work.order) {
    PlanGraphEntry entry{.table = key, .type = "table", .is_seed = work.seed_set.contains(key)};
    const auto node = work.index.graph.find(key);
    if (node != work.index.graph.end()) {
      entry.type = node->second.type;
      entry.parents = relations_within(node->second.parents, in_plan);
      entry.children = relations_within(node->second.children, in_plan);
    }
    graph.push_back(std::move(entry));
  }
  return graph;
}

}  // namespace

// Rule tables must be added first, because the context, the table list, the graph and the strategy
// label are all read from work.order afterwards.
RetrievalPlan assemble_plan(PlanWork& work, schema_index::SchemaIndexState& state,
                            const std::filesystem::path& profile_dir) {
  const std::optional<schema_index::BusinessRulesStore> rules = load_rules(profile_dir, work.index);
  if (rules) add_rule_tables(work, *rules);
  RetrievalPlan plan;
  // The rules are passed as a plain pointer into the local optional, or as null when none were
  // loaded.
  plan.context = render_schema_context(work.index, work.order, rules ? &*rules : nullptr, work.request.query,
                                       work.full_block_tables);
  const std::vector<SemanticCandidate> candidates = semantic_candidates(work.index, work.request.query, work.words);
  if (!candidates.empty()) {
    std::vector<std::string> lines{"## Semantic candidates (hypotheses — validate against schema/data)"};
    // The cap applies after sorting, so the first eight candidates in that order are printed.
    for (std::size_t i = 0; i < candidates.size() && i < kCandidateLines; ++i) {
      lines.push_back(candidate_line(candidates[i]));
    }
    plan.context += "\n\n" + join_texts(lines, "\n");
  }
  plan.tables = work.order;
  plan.seed_tables = work.seeds;
  plan.graph = plan_graph(work);
  // Four bytes count as one token, rounded up: 10 bytes give (10 + 3) / 4 = 3. It has to follow
  // the candidate lines, which are part of the context.
  plan.estimated_tokens = (plan.context.size() + 3) / 4;
  plan.strategy = strategy_of(work);
  // Covers the time from work.started up to this point, cut to whole milliseconds; the steady
  // clock is not affected by changes to the system time.
  plan.retrieval_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - work.started).count());
  plan.embedder_warmed = schema_index::embedder_is_loaded(state);
  return plan;
}

}  // namespace quorvel::ai::retrieval
