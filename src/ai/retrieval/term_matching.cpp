#include "ai/retrieval/term_matching.hpp"

#include <algorithm>
#include <set>

#include "ai/retrieval/phrase_patterns.hpp"
#include "ai/retrieval/retrieval_text.hpp"
#include "ai/retrieval/word_forms.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai::retrieval {
namespace {

bool is_ascii_alnum_byte(char c) { return is_ascii_alphanumeric(static_cast<unsigned char>(c)); }

std::string folded_for_search(std::string_view text) { return core::unicode_lower(strip_accents(text)); }

// `longer` is `shorter` with one of a, e, i, o, u inserted somewhere.
bool is_vowel_insertion(const std::u32string& shorter, const std::u32string& longer) {
  std::size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  const char32_t inserted = longer[i];
  if (inserted != 'a' && inserted != 'e' && inserted != 'i' && inserted != 'o' && inserted != 'u') return false;
  return std::u32string_view(shorter).substr(i) == std::u32string_view(longer).substr(i + 1);
}

bool close_spellings(const std::string& x, const std::string& y) {
  if (x == y) return true;
  const std::string& s = y.size() < x.size() ? y : x;
  const std::string& l = y.size() < x.size() ? x : y;
  const std::u32string sc = decode_utf8(s);
  const std::u32string lc = decode_utf8(l);
  if (sc.size() >= 5 && lc.size() == sc.size() + 1 && edit_distance(x, y) == 1 && is_vowel_insertion(sc, lc)) {
    return true;
  }
  const std::size_t m = std::min(sc.size(), lc.size());
  if (m >= 7) {
    const std::size_t k = m < 10 ? 1 : 2;
    const std::size_t byte_gap = x.size() > y.size() ? x.size() - y.size() : y.size() - x.size();
    if (byte_gap <= k && edit_distance(x, y) <= k) return true;
  }
  return false;
}

bool holds_at_sign(std::string_view word) { return word.find('@') != std::string_view::npos; }

}  // namespace

std::string clean_term(std::string_view word) {
  std::u32string kept;
  for (const char32_t c : decode_utf8(strip_accents(word))) {
    if (c == U'_' || is_unicode_alphanumeric(c)) kept.push_back(c);
  }
  return encode_utf8(kept);
}

bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  const std::string hay = folded_for_search(text);
  const std::string needle = folded_for_search(word);
  if (needle.empty()) return false;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    const bool free_before = at == 0 || !is_ascii_alnum_byte(hay[at - 1]);
    const bool free_after = end >= hay.size() || !is_ascii_alnum_byte(hay[end]);
    if (free_before && free_after) return true;
  }
  return false;
}

bool words_share_form(std::string_view a, std::string_view b) {
  const WordVariants forms_a = query_word_variants(a);
  const WordVariants forms_b = query_word_variants(b);
  return std::any_of(forms_b.begin(), forms_b.end(), [&](const std::string& form) { return forms_a.contains(form); });
}

TermMatch terms_match(std::string_view a, std::string_view b) {
  if (words_share_form(a, b)) return {true, false};
  const std::string a_folded = folded_for_search(a);
  const std::string b_folded = folded_for_search(b);
  const WordVariants forms_a = name_word_variants(a);
  const bool only_itself =
      std::all_of(forms_a.begin(), forms_a.end(), [&](const std::string& form) { return form == a_folded; });
  std::vector<std::string> first;
  std::vector<std::string> second;
  if (only_itself) {
    first = {a_folded};
    second = {b_folded};
  } else {
    const WordVariants forms_b = name_word_variants(b);
    first.assign(forms_a.begin(), forms_a.end());
    second.assign(forms_b.begin(), forms_b.end());
  }
  for (const std::string& x : first) {
    for (const std::string& y : second) {
      if (close_spellings(x, y)) return {true, true};
    }
  }
  return {};
}

std::vector<std::string_view> blank_separated_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t blank = core::white_space_length_at(text, at);
    if (blank == 0) {
      ++at;
      continue;
    }
    if (at > start) words.push_back(text.substr(start, at - start));
    at += blank;
    start = at;
  }
  if (at > start) words.push_back(text.substr(start, at - start));
  return words;
}

float table_name_match_score(std::string_view name, const std::vector<std::string>& terms, std::string_view text) {
  const std::vector<std::string> name_words = split_identifier_words(name);
  const std::size_t n = name_words.size();
  if (contains_word(text, name)) return 95.0F;
  float score = 0.0F;
  if (n == 1) {
    for (const std::string_view word : blank_separated_words(text)) {
      if (holds_at_sign(word)) continue;
      const std::string w = clean_term(word);
      if (w.size() <= 2) continue;
      const TermMatch match = terms_match(w, name);
      if (match.matched) score = std::max(score, match.weak ? 90.0F : 100.0F);
    }
  }
  for (const std::string& term : terms) {
    const TermMatch match = terms_match(term, name);
    if (!match.matched) continue;
    score = std::max(score, match.weak ? 90.0F : (n == 1 ? 100.0F : 30.0F));
  }
  if (n != 1) {
    std::size_t matching_words = 0;
    for (const std::string& word : name_words) {
      if (word.size() < 3) continue;
      const bool matched = std::any_of(terms.begin(), terms.end(),
                                       [&](const std::string& term) { return terms_match(term, word).matched; });
      if (matched) ++matching_words;
    }
    if (matching_words >= 2) score = std::max(score, 90.0F);
    if (matching_words == 1) score = std::max(score, 42.0F);
  }
  return score;
}

float column_name_match_score(std::string_view column, const std::vector<std::string>& terms, std::string_view text) {
  const std::string lowered = core::unicode_lower(column);
  const std::vector<std::string> words = split_identifier_words(column);
  float score = contains_word(text, column) ? 12.0F : 0.0F;
  for (const std::string& term : terms) {
    if (words_share_form(term, column)) {
      score = std::max(score, 12.0F);
      continue;
    }
    if (!words.empty() && words.back().size() > 3 && words_share_form(term, words.back())) {
      const std::string& last = words.back();
      if (last == lowered || lowered.ends_with("_" + last)) score = std::max(score, 12.0F);
    }
    for (const std::string& word : words) {
      if (word.size() > 3 && words_share_form(term, word)) score = std::max(score, 8.0F);
    }
  }
  return score;
}

std::vector<std::string> question_terms(std::string_view text) {
  const std::string lowered = core::unicode_lower(text);
  std::set<std::string> terms;
  for (const std::string& capture : phrase_captures(lowered)) {
    for (const std::string_view word : blank_separated_words(capture)) {
      if (holds_at_sign(word)) continue;
      std::string cleaned = clean_term(word);
      if (cleaned.size() >= 3) terms.insert(std::move(cleaned));
    }
  }
  for (const std::string_view word : blank_separated_words(lowered)) {
    if (holds_at_sign(word)) continue;
    std::string cleaned = clean_term(word);
    if (cleaned.size() >= 4) terms.insert(std::move(cleaned));
  }
  return {terms.begin(), terms.end()};
}

}  // namespace quorvel::ai::retrieval
