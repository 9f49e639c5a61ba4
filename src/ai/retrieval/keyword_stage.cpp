// The planner's first stages: the question text, the tables the question
// or the focus names, and the keyword evidence of names, business terms,
// business-rule lines, columns and profiled values.

#include <algorithm>

#include "ai/retrieval/measures.hpp"
#include "ai/retrieval/planner_stages.hpp"
#include "ai/retrieval/retrieval_text.hpp"
#include "ai/retrieval/term_matching.hpp"
#include "ai/retrieval/word_forms.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/table_document.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::TableIndexEntry;

constexpr std::string_view kRulesHeading = "Business rules:\n";

// Evidence does not add up: a table scoring 70 by its rules and 92 by a column ends at 92.
void keep_max(TableScores& scores, const std::string& table, float score) {
  auto [at, inserted] = scores.emplace(table, score);
  if (!inserted) at->second = std::max(at->second, score);
}

std::string lower_key(const TableIndexEntry& entry) {
  return core::unicode_lower(entry.schema) + "." + core::unicode_lower(entry.name);
}

// Collects tables the request names outright. In the query only the schema-qualified form counts,
// because a bare name may be an ordinary word; a focus entry may also be a bare name.
void add_named_tables(PlanWork& work) {
  const std::string_view query = core::trim_unicode_white_space(work.request.query);
  if (!query.empty()) {
    const std::string text = core::unicode_lower(strip_accents(query));
    for (const auto& [key, entry] : work.index.tables) {
      if (text.find(lower_key(entry)) != std::string::npos) work.named.insert(key);
    }
  }
  for (const std::string& focus : work.request.focus_tables) {
    const std::string_view trimmed = core::trim_unicode_white_space(focus);
    if (trimmed.empty()) continue;
    // An exact key settles the entry. Otherwise each table that matches without regard to ASCII
    // case is taken, so "orders" names both sales.orders and archive.orders.
    if (work.index.tables.contains(std::string(trimmed))) {
      work.named.emplace(trimmed);
      continue;
    }
    const std::string lowered = core::unicode_lower(trimmed);
    for (const auto& [key, entry] : work.index.tables) {
      if (core::equals_ignoring_ascii_case(key, lowered) ||
          core::equals_ignoring_ascii_case(entry.schema + "." + entry.name, lowered) ||
          core::equals_ignoring_ascii_case(entry.name, lowered)) {
        work.named.insert(key);
      }
    }
  }
  // Must run before the flag below is set: when the focus schemas exclude each named table, the
  // request is treated as naming none and the wider keyword search applies.
  std::erase_if(work.named, [&](const std::string& key) {
    return !table_in_focus_schemas(work.index, key, work.request.focus_schemas);
  });
  work.no_table_named = work.named.empty();
}

std::size_t word_count(std::string_view text) { return blank_separated_words(text).size(); }

float evidence_score(WordEvidence evidence, float full, float weak) {
  switch (evidence) {
    case WordEvidence::kFull: return full;
    case WordEvidence::kWeak: return weak;
    case WordEvidence::kNone: return 0.0F;
  }
  return 0.0F;
}

// Scores how well the question matches the table's business terms, with 88 as the ceiling so that
// they stay below a strong name match: a term scoring 95 gives 88, one scoring 60 gives 60. Terms
// of five or more words are passed over.
float enrichment_score(const schema_index::TableEnrichment& enrichment, QuestionMatcher& matcher) {
  float best = 0.0F;
  auto consider_term = [&](std::string_view raw) {
    const std::string_view term = core::trim_unicode_white_space(raw);
    if (term.empty() || word_count(term) >= 5) return;
    const float s = matcher.table_name_score(term);
    if (s >= 90.0F) best = std::max(best, 88.0F);
    else if (s > 0.0F) best = std::max(best, std::min(s, 88.0F));
  };
  for (const auto* list : {&enrichment.aliases, &enrichment.keywords, &enrichment.concepts}) {
    for (const std::string& term : *list) consider_term(term);
  }
  if (!enrichment.entity_kind.empty()) consider_term(enrichment.entity_kind);
  for (const std::string_view word : blank_separated_words(enrichment.description)) {
    const std::string cleaned = clean_term(word);
    // The length is in bytes, so an accented letter counts as more than one.
    if (cleaned.size() < 4) continue;
    // Weak evidence is worth nine tenths of full evidence, as in rules_score.
    best = std::max(best, evidence_score(matcher.word_evidence(cleaned), 88.0F, 79.2F));
  }
  return best;
}

// Works on decoded characters so that a multi-byte letter at an edge is not split. "(orders),"
// becomes "orders", "_id" keeps its underscore, and a word of punctuation alone becomes empty.
std::string trim_word_edges(std::string_view word) {
  const std::u32string chars = decode_utf8(word);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  auto keeps = [](char32_t c) { return c == U'_' || is_unicode_alphanumeric(c); };
  while (begin < end && !keeps(chars[begin])) ++begin;
  while (end > begin && !keeps(chars[end - 1])) --end;
  return core::unicode_lower(encode_utf8(std::u32string_view(chars).substr(begin, end - begin)));
}

// Reads only the section after the first rules heading, up to a second such heading, the next
// section label or the end of the document. A document without the heading scores 0.
float rules_score(const std::string& document, QuestionMatcher& matcher) {
  const std::size_t first = document.find(kRulesHeading);
  if (first == std::string::npos) return 0.0F;
  const std::size_t start = first + kRulesHeading.size();
  const std::size_t second = document.find(kRulesHeading, start);
  const std::string_view section =
      std::string_view(document).substr(start, second == std::string::npos ? std::string::npos : second - start);
  float best = 0.0F;
  std::size_t at = 0;
  while (at <= section.size()) {
    std::size_t end = section.find('\n', at);
    if (end == std::string_view::npos) end = section.size();
    const std::string_view line = core::trim_unicode_white_space(section.substr(at, end - at));
    // Moves past the newline. After the last line this goes beyond the section's size and ends the
    // loop, so the substr above never starts out of range.
    at = end + 1;
    if (line.empty()) continue;
    // A one-word line with a colon, such as "Columns:", is taken as the next section's label;
    // "Active clients:" has a space and is still read as a rule.
    if (line.ends_with(':') && line.find(' ') == std::string_view::npos) break;
    for (const std::string_view raw : blank_separated_words(line)) {
      const std::string word = trim_word_edges(raw);
      if (word.size() <= 3) continue;
      best = std::max(best, evidence_score(matcher.word_evidence(word), 70.0F, 63.0F));
    }
  }
  return best;
}

// The best of three sources: the column's own name, its enrichment note and its profiled values.
// The table receives this score through keep_max, so one good column is enough.
float column_score(const TableIndexEntry& entry, const db::ColumnInfo& column, const PreparedColumn& name,
                   QuestionMatcher& matcher) {
  float score = matcher.column_name_score(name);
  if (entry.enrichment) {
    const auto note = entry.enrichment->columns.find(column.name);
    if (note != entry.enrichment->columns.end()) {
      float best = 0.0F;
      for (const auto* list : {&note->second.aliases, &note->second.concepts}) {
        for (const std::string& term : *list) {
          const std::string_view trimmed = core::trim_unicode_white_space(term);
          if (!trimmed.empty()) best = std::max(best, matcher.column_name_score(trimmed));
        }
      }
      const std::string_view description = core::trim_unicode_white_space(note->second.description);
      // The description is a fallback for when no alias or concept matched, and only if it has at
      // most four words. Its best word counts at 85 percent, so 100 becomes 85.
      if (best == 0.0F && word_count(description) <= 4) {
        float words = 0.0F;
        for (const std::string_view word : blank_separated_words(description)) {
          words = std::max(words, matcher.column_name_score(word));
        }
        best = 0.85F * words;
      }
      score = std::max(score, best);
    }
  }
  if (entry.profile) {
    const auto profiled = std::find_if(entry.profile->columns.begin(), entry.profile->columns.end(),
                                       [&](const auto& c) { return core::equals_ignoring_ascii_case(c.column, column.name); });
    if (profiled != entry.profile->columns.end() && profiled->domain) {
      const bool value_named = std::any_of(profiled->domain->values.begin(), profiled->domain->values.end(),
                                           [&](const std::string& value) {
                                             const std::string_view v = core::trim_unicode_white_space(value);
                                             // Values under three bytes are left out, since short
                                             // codes would turn up in unrelated questions.
                                             return v.size() >= 3 && matcher.contains_word(v);
                                           });
      if (value_named) score = std::max(score, 92.0F);
    }
  }
  return score;
}

// Whether `kept` has the name of `entry` and its column names, in order:
// what is prepared of them depends on nothing else. They are the names of
// the table at the same place in the index unless the prepared words were
// kept for another.
bool has_names_of(const KeptTable& kept, const TableIndexEntry& entry) {
  // The form of std::equal with both ends also fails on different lengths, which lets the caller
  // index the kept columns by the entry's positions.
  return kept.name == entry.name &&
         std::equal(kept.columns.begin(), kept.columns.end(), entry.columns.begin(), entry.columns.end(),
                    [](const KeptColumn& name, const db::ColumnInfo& column) { return name.name == column.name; });
}

// Gathers evidence for each table of the index. The prepared words are walked in step with the
// tables, and where the names at a position differ, the entry's own names are used instead, so
// stale preparation costs time but not correctness of the names matched.
void add_keyword_evidence(PlanWork& work, std::string_view text) {
  QuestionMatcher matcher(text, work.words);
  const std::vector<KeptTable>& kept = work.words->index_tables(work.index.tables);
  std::size_t position = 0;
  for (const auto& [key, entry] : work.index.tables) {
    const KeptTable* names = position < kept.size() && has_names_of(kept[position], entry) ? &kept[position] : nullptr;
    ++position;
    const float name =
        names ? matcher.table_name_score(names->prepared_name) : matcher.table_name_score(entry.name);
    if (name > 0.0F) keep_max(work.keyword, key, name);
    if (entry.enrichment) {
      const float enrichment = enrichment_score(*entry.enrichment, matcher);
      if (enrichment > 0.0F) keep_max(work.keyword, key, enrichment);
    }
    const float rules = rules_score(entry.document, matcher);
    if (rules > 0.0F) keep_max(work.keyword, key, rules);
    for (std::size_t i = 0; i < entry.columns.size(); ++i) {
      const db::ColumnInfo& column = entry.columns[i];
      const PreparedColumn& name = names ? *names->columns[i].prepared : work.words->column(column.name);
      const float score = column_score(entry, column, name, matcher);
      if (score > 0.0F) keep_max(work.keyword, key, score);
    }
  }
}

// Views count only when no table has evidence, and the unrestricted call comes last. This runs
// before the SQL and named tables are added, so a view can still enter by those ways.
void keep_preferred_kinds(PlanWork& work) {
  TableKeySet keys;
  for (const auto& [key, score] : work.keyword) keys.insert(key);
  using schema_index::TableObjectKind;
  std::vector<std::string> kept = indexed_keys_of_kinds(keys, work.index, {TableObjectKind::kTable});
  if (kept.empty()) kept = indexed_keys_of_kinds(keys, work.index, {TableObjectKind::kView});
  if (kept.empty()) kept = indexed_keys_of_kinds(keys, work.index, {});
  TableScores filtered;
  for (const std::string& key : kept) filtered.emplace(key, work.keyword.at(key));
  work.keyword = std::move(filtered);
}

// Looks for table names in the SQL at hand, as plain text and only when the request names no
// table. The score of 90 is just enough to count as strong in narrow_keyword_map, which must
// therefore run afterwards.
void add_sql_context_tables(PlanWork& work) {
  if (!work.no_table_named || !work.request.sql_context) return;
  const std::string_view sql = core::trim_unicode_white_space(*work.request.sql_context);
  if (sql.empty()) return;
  const std::string lowered = core::unicode_lower(*work.request.sql_context);
  for (const auto& [key, entry] : work.index.tables) {
    if (lowered.find(core::unicode_lower(entry.name)) != std::string::npos ||
        lowered.find(lower_key(entry)) != std::string::npos) {
      keep_max(work.keyword, key, 90.0F);
    }
  }
}

// With no table named, one score of 90 or more removes those under 88: from 92, 88 and 70 the 70
// goes, while 85 and 70 alone both stay. With tables named, only those remain, each at 100 or
// more, even if no keyword evidence was found for them.
void narrow_keyword_map(PlanWork& work, std::string_view text) {
  if (work.no_table_named) {
    const bool strong = std::any_of(work.keyword.begin(), work.keyword.end(),
                                    [](const auto& entry) { return entry.second >= 90.0F; });
    if (strong) std::erase_if(work.keyword, [](const auto& entry) { return entry.second < 88.0F; });
    for (const auto& [key, score] : enrichment_term_scores(work.index.tables, text, work.words)) {
      // emplace leaves an existing score alone, so a 92 is not lowered to 88, while a table just
      // removed can come back.
      if (score >= 88.0F) work.keyword.emplace(key, score);
    }
  } else {
    std::erase_if(work.keyword, [&](const auto& entry) { return !work.named.contains(entry.first); });
    for (const std::string& key : work.named) keep_max(work.keyword, key, 100.0F);
  }
}

}  // namespace

// Joins history, question and SQL into one text, a line each. Blank parts are dropped, so the
// result may be empty.
std::string retrieval_query_text(std::string_view query, const std::vector<std::string>& history,
                                 const std::optional<std::string>& sql_context) {
  std::vector<std::string> kept;
  for (const std::string& line : history) {
    const std::string_view trimmed = core::trim_unicode_white_space(line);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  std::vector<std::string> lines;
  if (kept.size() <= 4) {
    lines = kept;
  } else {
    // Longer histories are cut to the first line, which often sets the subject, and the last
    // three: a, b, c, d, e gives a, c, d, e. Repeats are dropped only in this branch.
    lines.push_back(kept.front());
    for (std::size_t i = kept.size() - 3; i < kept.size(); ++i) {
      if (std::find(lines.begin(), lines.end(), kept[i]) == lines.end()) lines.push_back(kept[i]);
    }
  }
  const std::string_view trimmed_query = core::trim_unicode_white_space(query);
  if (!trimmed_query.empty()) {
    // The question goes in twice so that it weighs more against the history and the SQL.
    lines.emplace_back(trimmed_query);
    lines.emplace_back(trimmed_query);
  }
  if (sql_context) {
    const std::string_view sql = core::trim_unicode_white_space(*sql_context);
    if (!sql.empty()) lines.emplace_back(sql);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
  return text;
}

// Gives a flat 88 to each table with at least one mentioned term, however many match. The table's
// own aliases and keywords are not consulted here; enrichment_score covers those.
TableScores enrichment_term_scores(const schema_index::IndexTables& tables, std::string_view text,
                                   std::shared_ptr<PreparedWords> words) {
  QuestionMatcher question(text, std::move(words));
  TableScores scores;
  for (const auto& [key, entry] : tables) {
    if (!entry.enrichment) continue;
    const schema_index::TableEnrichment& e = *entry.enrichment;
    // The candidates are views into the enrichment's strings, so `tables` must stay unchanged
    // while they are in use.
    std::vector<std::string_view> candidates(e.concepts.begin(), e.concepts.end());
    if (!e.entity_kind.empty()) candidates.emplace_back(e.entity_kind);
    for (const auto& relation : e.relations) {
      if (!relation.meaning.empty()) candidates.emplace_back(relation.meaning);
    }
    for (const auto& [column, note] : e.columns) {
      candidates.insert(candidates.end(), note.aliases.begin(), note.aliases.end());
      if (!note.role.empty()) candidates.emplace_back(note.role);
      candidates.insert(candidates.end(), note.concepts.begin(), note.concepts.end());
    }
    const bool mentioned = std::any_of(candidates.begin(), candidates.end(), [&](std::string_view term) {
      return question_mentions_term(term, question);
    });
    if (mentioned) scores.emplace(key, 88.0F);
  }
  return scores;
}

// Fills the query text, the named tables and the keyword scores, in that order, because the choice
// of text to match depends on whether a table was named. The scores are then restricted by kind,
// extended from the SQL and narrowed, each step working on the map the one before left.
void run_keyword_stages(PlanWork& work) {
  const RetrieveContextRequest& request = work.request;
  work.query_text = retrieval_query_text(request.query, request.history, request.sql_context);
  add_named_tables(work);
  // A named table makes the question alone sufficient; otherwise the history helps to find one.
  // The SQL is left out here because add_sql_context_tables searches it separately.
  const std::string match_text(core::trim_unicode_white_space(
      work.no_table_named ? retrieval_query_text(request.query, request.history, std::nullopt) : request.query));
  if (!match_text.empty()) add_keyword_evidence(work, match_text);
  keep_preferred_kinds(work);
  add_sql_context_tables(work);
  narrow_keyword_map(work, match_text);
  // Evidence is gathered over the whole index without regard to focus, so tables outside the focus
  // schemas are removed once here, after the last step that can add any.
  std::erase_if(work.keyword, [&](const auto& entry) {
    return !table_in_focus_schemas(work.index, entry.first, request.focus_schemas);
  });
}

}  // namespace quorvel::ai::retrieval
