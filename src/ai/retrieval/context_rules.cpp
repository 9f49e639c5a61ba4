/*
 * Chooses the rules and notes for a schema context, keeping no state between calls. Rules pass
 * through one growing list: those that refer to the tables, then the two special titles put in
 * front, then those scored against the question. The order matters, since the later steps look at
 * what is already chosen to avoid repeats and to count the bytes spent. Notes are scored one by
 * one, ranked, and taken until their own limits are reached.
 */
#include "ai/retrieval/context_rules.hpp"

#include <algorithm>
#include <set>

#include "ai/retrieval/relevant_rules.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "store/fold_accents.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::ParsedRule;

// Only `title` is trimmed and folded; `a` and `b` are compared as they stand, so they must be
// given in folded form.
bool title_is(std::string_view title, std::string_view a, std::string_view b) {
  const std::string folded = store::fold_accents(core::trim_unicode_white_space(title));
  return folded == a || folded == b;
}

// The ellipsis comes on top of `max_chars`, and only when something was cut off; a body within the
// limit comes back unchanged.
ParsedRule cut_rule(ParsedRule rule, std::size_t max_chars) {
  const std::string_view head = core::first_characters(rule.body, max_chars);
  if (head.size() < rule.body.size()) rule.body = std::string(head) + "…";
  return rule;
}

// Puts the first rule whose title passes `test` at the front, cut, unless a
// rule of that title is chosen already.
template <typename Test>
void put_first_rule_in_front(std::vector<ParsedRule>& chosen, const std::vector<ParsedRule>& rules, Test test,
                             std::size_t max_chars) {
  const auto rule = std::find_if(rules.begin(), rules.end(), [&](const ParsedRule& r) { return test(r.title); });
  if (rule == rules.end()) return;
  // A rule already chosen through its tables keeps its place and its uncut body.
  const bool present =
      std::any_of(chosen.begin(), chosen.end(), [&](const ParsedRule& c) { return c.title == rule->title; });
  if (!present) chosen.insert(chosen.begin(), cut_rule(*rule, max_chars));
}

}  // namespace

bool is_preferences_rule(std::string_view title) { return title_is(title, "preferencias", "preferences"); }

bool is_business_profile_rule(std::string_view title) {
  return title_is(title, "perfil del negocio", "business profile");
}

std::vector<ParsedRule> select_context_rules(std::string_view rules_text, const std::vector<std::string>& tables,
                                             std::string_view question) {
  std::vector<ParsedRule> chosen;
  const std::vector<ParsedRule> rules = schema_index::parse_business_rules_text(rules_text);
  if (!core::is_blank(rules_text) && !tables.empty()) {
    std::vector<std::pair<std::size_t, const ParsedRule*>> hits;
    for (const ParsedRule& rule : rules) {
      std::size_t count = 0;
      for (const std::string& ref : schema_index::rule_table_refs(rule.body)) {
        if (std::find(tables.begin(), tables.end(), ref) != tables.end()) ++count;
      }
      if (count >= 1) hits.emplace_back(count, &rule);
    }
    // Rules naming more of the tables come first; title and then body break ties, so the result
    // does not depend on the order in the text.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return std::tie(a.second->title, a.second->body) < std::tie(b.second->title, b.second->body);
    });
    std::size_t bytes = 0;
    for (const auto& [count, rule] : hits) {
      if (chosen.size() == kMaxContextRules) break;
      // The first rule goes in whatever its size. After that the first one that does not fit ends
      // the loop: with bodies of 1500, 600 and 100 bytes, 2100 exceeds 2048 and the 100-byte rule
      // is not tried.
      if (!chosen.empty() && bytes + rule->body.size() > kRulesBodyBudget) break;
      bytes += rule->body.size();
      chosen.push_back(*rule);
    }
  }
  put_first_rule_in_front(chosen, rules, is_preferences_rule, kPreferencesMaxChars);
  // Inserted last, so a newly added business profile stands ahead of the preferences. The two may
  // take the list from 12 rules to 14.
  put_first_rule_in_front(chosen, rules, is_business_profile_rule, kBusinessProfileMaxChars);
  if (core::is_blank(question)) return chosen;
  std::size_t budget = 0;
  std::set<std::string> seen;
  for (const ParsedRule& rule : chosen) {
    // The two special rules do not use up the body budget, so a long profile leaves room for rules
    // that answer the question.
    if (!is_preferences_rule(rule.title) && !is_business_profile_rule(rule.title)) budget += rule.body.size();
    seen.insert(rule.title + "\n" + rule.body);
  }
  for (const ScoredRule& rule : relevant_business_rules(rules_text, core::trim_unicode_white_space(question))) {
    // Must be >=, not ==, because the rules put in front can already have taken the list past the
    // limit.
    if (chosen.size() >= kMaxContextRules) break;
    if (!seen.insert(rule.title + "\n" + rule.body).second) continue;
    if (!chosen.empty() && budget + rule.body.size() > kRulesBodyBudget) break;
    chosen.push_back(ParsedRule{rule.title, rule.body});
    budget += rule.body.size();
  }
  return chosen;
}

// A table counts three times as much as a word: two matching tables and one matching word give 7.
// `table_keys` must be lower-cased already, and `words` must be in the form fold_accents gives,
// because neither is converted here.
std::uint32_t learned_note_score(const schema_index::MemorySuggestion& note, const std::vector<std::string>& table_keys,
                                 const std::vector<std::string>& words) {
  std::vector<std::string> tables = note.tables;
  for (const std::string& ref : schema_index::rule_table_refs(note.body)) {
    // A table both listed and mentioned in the body counts once, whatever its ASCII case.
    const bool listed = std::any_of(tables.begin(), tables.end(),
                                    [&](const std::string& t) { return core::equals_ignoring_ascii_case(t, ref); });
    if (!listed) tables.push_back(ref);
  }
  std::uint32_t table_hits = 0;
  for (const std::string& table : tables) {
    if (std::find(table_keys.begin(), table_keys.end(), core::unicode_lower(table)) != table_keys.end()) ++table_hits;
  }
  const std::string text = store::fold_accents(note.title + " " + note.body);
  std::uint32_t word_hits = 0;
  for (const std::string& word : words) {
    if (text.find(word) != std::string::npos) ++word_hits;
  }
  return 3 * table_hits + word_hits;
}

std::vector<schema_index::MemorySuggestion> select_learned_notes(
    const std::vector<schema_index::MemorySuggestion>& suggestions, const std::vector<std::string>& tables,
    std::string_view question) {
  std::vector<std::string> table_keys;
  for (const std::string& table : tables) table_keys.push_back(core::unicode_lower(table));
  const std::vector<std::string> words = content_words(question);
  std::vector<std::pair<std::size_t, std::uint32_t>> kept;
  for (std::size_t k = 0; k < suggestions.size(); ++k) {
    const std::uint32_t score = learned_note_score(suggestions[k], table_keys, words);
    if (score > 0) kept.emplace_back(k, score);
  }
  // On equal scores the note further down the list wins.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
  });
  std::vector<schema_index::MemorySuggestion> notes;
  std::size_t bytes = 0;
  for (const auto& [k, score] : kept) {
    if (notes.size() == kMaxLearnedNotes) break;
    const std::size_t size = suggestions[k].title.size() + suggestions[k].body.size();
    // As with the rules, the first note is taken even when it alone exceeds the budget, and the
    // first later one that does not fit ends the choice.
    if (!notes.empty() && bytes + size > kLearnedNotesBudget) break;
    bytes += size;
    notes.push_back(suggestions[k]);
  }
  return notes;
}

}  // namespace quorvel::ai::retrieval
