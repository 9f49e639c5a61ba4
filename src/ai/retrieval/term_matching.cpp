/*
 * Measures how strongly a question's words point at table names, column names and other words.
 * Text is compared in two ways: folded (accents stripped, lower case) for whole-word search, and
 * as prepared words whose numbered forms and spellings go through match_prepared. Form numbers
 * mean something only within the FormNumbers that gave them, so both sides of a comparison must be
 * prepared with the same one. The free functions make one per call, while QuestionMatcher takes
 * the one in its PreparedWords, which several plans can share. QuestionMatcher prepares the
 * question once in its constructor and then remembers scores by name, word or column number.
 */
#include "ai/retrieval/term_matching.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <type_traits>

#include "ai/retrieval/phrase_patterns.hpp"
#include "ai/retrieval/retrieval_text.hpp"
#include "ai/retrieval/word_forms.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai::retrieval {
namespace {

using Form = PreparedWord::Form;

// The cast keeps UTF-8 bytes from 0x80 up from turning negative where char is signed. Such bytes
// are not ASCII, so part of an accented letter counts as a word boundary.
bool is_ascii_alnum_byte(char c) { return is_ascii_alphanumeric(static_cast<unsigned char>(c)); }

std::string folded_for_search(std::string_view text) { return core::unicode_lower(strip_accents(text)); }

Form form_of(std::string text) {
  Form form{.bytes = std::move(text), .chars = {}};
  // Decodes from form.bytes because `text` has already been moved from.
  form.chars = decode_utf8(form.bytes);
  return form;
}

// `longer` is `shorter` with one of a, e, i, o, u inserted somewhere.
bool is_vowel_insertion(const std::u32string& shorter, const std::u32string& longer) {
  // Needs `longer` to be exactly one character longer, which close_spellings checks first. The
  // loop then stops at shorter.size() at the latest, so longer[i] exists. For "custmer" and
  // "customer" it stops at i = 4, the inserted character is 'o', and "mer" equals "mer".
  std::size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  const char32_t inserted = longer[i];
  if (inserted != 'a' && inserted != 'e' && inserted != 'i' && inserted != 'o' && inserted != 'u') return false;
  return std::u32string_view(shorter).substr(i) == std::u32string_view(longer).substr(i + 1);
}

// The shorter of the two is chosen by bytes, their lengths are compared in
// characters.
bool close_spellings(const Form& x, const Form& y) {
  if (x.bytes == y.bytes) return true;
  const Form& s = y.bytes.size() < x.bytes.size() ? y : x;
  const Form& l = y.bytes.size() < x.bytes.size() ? x : y;
  const std::u32string& sc = s.chars;
  const std::u32string& lc = l.chars;
  // One inserted character is an edit distance of exactly 1.
  if (sc.size() >= 5 && lc.size() == sc.size() + 1 && is_vowel_insertion(sc, lc)) return true;
  const std::size_t m = std::min(sc.size(), lc.size());
  // Spelling tolerance grows with the shorter length in characters: none below 7, one edit for 7
  // to 9, two from 10 up. "invoice" and "invoise" have m = 7 and k = 1, no byte gap and one
  // substitution, so they match.
  if (m >= 7) {
    const std::size_t k = m < 10 ? 1 : 2;
    // Subtracts the smaller size from the larger, since the sizes are unsigned and a negative
    // difference would wrap to a huge value.
    const std::size_t byte_gap =
        x.bytes.size() > y.bytes.size() ? x.bytes.size() - y.bytes.size() : y.bytes.size() - x.bytes.size();
    // The byte gap is tested first and spares the edit distance for most unequal lengths. It is
    // stricter than the distance for non-ASCII text: one extra two-byte character gives a gap of 2
    // and fails when k is 1.
    if (byte_gap <= k && edit_distance(x.chars, y.chars) <= k) return true;
  }
  return false;
}

TermMatch match_prepared(const PreparedWord& a, const PreparedWord& b) {
  // Shared forms are tried first because they give the strong result. Whatever matches further
  // down is weak, even when two spellings turn out byte for byte equal.
  if (share_a_form(a.query_forms, b.query_forms)) return {true, false};
  if (a.only_itself) return close_spellings(a.folded, b.folded) ? TermMatch{true, true} : TermMatch{};
  for (const Form& x : a.name_forms) {
    for (const Form& y : b.name_forms) {
      if (close_spellings(x, y)) return {true, true};
    }
  }
  return {};
}

// Tested on the raw word, before clean_term drops the "@"; otherwise "sales@shop" would become the
// ordinary-looking term "salesshop".
bool holds_at_sign(std::string_view word) { return word.find('@') != std::string_view::npos; }

// Whether `needle`, folded with folded_for_search, stands as a word in
// `hay`, folded the same way.
bool contains_folded_needle(std::string_view hay, std::string_view needle) {
  // find() reports an empty needle at every position, so without this test an empty name could
  // count as present in the text.
  if (needle.empty()) return false;
  // A hit inside a longer word does not end the search. With "order" in "orders order" the hit at
  // 0 is followed by "s" and rejected, and the one at 7 is accepted.
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    // An underscore is neither letter nor digit, so "order" is found in "order_items" as well.
    const bool free_before = at == 0 || !is_ascii_alnum_byte(hay[at - 1]);
    const bool free_after = end >= hay.size() || !is_ascii_alnum_byte(hay[end]);
    if (free_before && free_after) return true;
  }
  return false;
}

// contains_word over a text already folded with folded_for_search.
bool contains_folded_word(std::string_view hay, std::string_view word) {
  return !word.empty() && contains_folded_needle(hay, folded_for_search(word));
}

std::vector<PreparedWord> prepare_words(const std::vector<std::string>& words, FormNumbers& numbers) {
  std::vector<PreparedWord> out;
  out.reserve(words.size());
  for (const std::string& word : words) out.push_back(prepare_word(word, numbers));
  return out;
}

// The words of the text a one-word table name is compared with, each once
// (the question stands twice in the text it is matched in).
std::vector<PreparedWord> prepare_text_words(std::string_view text, FormNumbers& numbers) {
  std::vector<PreparedWord> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string_view word : blank_separated_words(text)) {
    if (holds_at_sign(word)) continue;
    // clean_term keeps the case, so "Orders" and "orders" are two entries here. The length limit
    // counts bytes, not characters.
    const std::string cleaned = clean_term(word);
    if (cleaned.size() > 2 && seen.insert(cleaned).second) out.push_back(prepare_word(cleaned, numbers));
  }
  return out;
}

bool any_term_matches_word(const std::vector<PreparedWord>& terms, const PreparedWord& word) {
  return std::any_of(terms.begin(), terms.end(),
                     [&](const PreparedWord& term) { return match_prepared(term, word).matched; });
}

// The question's side (terms, text words, folded text) prepared once.
struct QuestionSide {
  // Everything here is borrowed: a QuestionSide must not outlive the vectors and the string it was
  // built from, so callers build it for a single scoring call.
  const std::vector<PreparedWord>& terms;
  const std::vector<PreparedWord>& text_words;
  std::string_view folded_text;
};

// `prepare` hands out words that stay in place while the result lives.
template <typename Prepare>
PreparedTableName prepare_table_name(std::string_view name, Prepare prepare) {
  // The result stores addresses of what `prepare` returns. word_count covers the short words too:
  // a name split into "id" and "order" counts two words but has one long word, so it is scored as
  // a name of several words.
  const std::vector<std::string> name_words = split_identifier_words(name);
  PreparedTableName prepared{
      .folded = folded_for_search(name), .whole = &prepare(name), .word_count = name_words.size(), .long_words = {}};
  for (const std::string& word : name_words) {
    if (word.size() >= 3) prepared.long_words.push_back(&prepare(word));
  }
  return prepared;
}

float score_table_name(const PreparedTableName& name, const QuestionSide& question) {
  const std::size_t n = name.word_count;
  // A whole-name hit in the text settles the score at 95; none of the steps below run.
  if (contains_folded_needle(question.folded_text, name.folded)) return 95.0F;
  const PreparedWord& whole = *name.whole;
  float score = 0.0F;
  // Text words go down to three bytes, while question_terms takes three-byte words only from
  // phrase captures. Short words outside those phrases can thus still meet a one-word name.
  if (n == 1) {
    for (const PreparedWord& word : question.text_words) {
      const TermMatch match = match_prepared(word, whole);
      if (match.matched) score = std::max(score, match.weak ? 90.0F : 100.0F);
    }
  }
  for (const PreparedWord& term : question.terms) {
    const TermMatch match = match_prepared(term, whole);
    if (!match.matched) continue;
    score = std::max(score, match.weak ? 90.0F : (n == 1 ? 100.0F : 30.0F));
  }
  // Counts the name's words that some term matches, strongly or weakly, not the terms that match.
  // For a name split into "order" and "items", the single term "order" matching only the first
  // gives 42; matching both gives 90. std::max keeps a higher score found above.
  if (n != 1) {
    std::size_t matching_words = 0;
    for (const PreparedWord* word : name.long_words) {
      if (any_term_matches_word(question.terms, *word)) ++matching_words;
    }
    if (matching_words >= 2) score = std::max(score, 90.0F);
    if (matching_words == 1) score = std::max(score, 42.0F);
  }
  return score;
}

float score_column_name(const PreparedColumn& column, const QuestionSide& question) {
  const std::vector<std::string>& words = column.words;
  float score = contains_folded_needle(question.folded_text, column.folded) ? 12.0F : 0.0F;
  for (const PreparedWord& term : question.terms) {
    // 12 is the highest column score, so the word-by-word checks can add nothing for this term.
    if (share_a_form(term.query_forms, column.forms)) {
      score = std::max(score, 12.0F);
      continue;
    }
    // The last word of a column name can earn the full 12: with the term "status",
    // "customer_status" ends in "_status". The emptiness test protects both back() calls, as
    // word_forms has one entry per word.
    if (!words.empty() && words.back().size() > 3 && share_a_form(term.query_forms, column.word_forms.back())) {
      const std::string& last = words.back();
      if (last == column.lowered || column.lowered.ends_with("_" + last)) score = std::max(score, 12.0F);
    }
    // Any word longer than three bytes is worth 8 here, and std::max keeps a 12 already reached.
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i].size() > 3 && share_a_form(term.query_forms, column.word_forms[i])) score = std::max(score, 8.0F);
    }
  }
  return score;
}

// Looks up by view, so a string is built only for a new key. compute() finishes before the entry
// is added, so if it throws, nothing is remembered. The returned reference survives later
// insertions when the map is an unordered_map, whose elements stay put on rehashing.
template <typename Value, typename Map, typename Compute>
const Value& remembered(Map& memo, std::string_view key, Compute compute) {
  const auto found = memo.find(key);
  if (found != memo.end()) return found->second;
  return memo.emplace(std::string(key), compute()).first->second;
}

}  // namespace

// Filters whole code points rather than bytes, so letters of other scripts survive intact.
// "(order_id)?" becomes "order_id", and a word of punctuation alone becomes empty, which callers
// drop by their length limits.
std::string clean_term(std::string_view word) {
  std::u32string kept;
  for (const char32_t c : decode_utf8(strip_accents(word))) {
    if (c == U'_' || is_unicode_alphanumeric(c)) kept.push_back(c);
  }
  return encode_utf8(kept);
}

bool contains_word(std::string_view text, std::string_view word) {
  return contains_folded_word(folded_for_search(text), word);
}

bool words_share_form(std::string_view a, std::string_view b) {
  // One numbering serves both words; with one each, the numbers could not be compared.
  FormNumbers numbers;
  return share_a_form(numbers.numbers_of(query_word_variants(core::unicode_lower(a))),
                      numbers.numbers_of(query_word_variants(core::unicode_lower(b))));
}

PreparedWord prepare_word(std::string_view word, FormNumbers& numbers) {
  // The word forms are built from the lower-case word, or a name written
  // with capitals ("Orders") would never meet its singular ("order").
  const std::string lowered = core::unicode_lower(word);
  PreparedWord prepared{.folded = form_of(folded_for_search(word)),
                        .query_forms = numbers.numbers_of(query_word_variants(lowered)),
                        .name_forms = {},
                        .only_itself = true};
  // One form that differs from the folded text is enough to clear only_itself. With no forms at
  // all it stays true, and match_prepared falls back on the folded text.
  for (const std::string& form : name_word_variants(lowered)) {
    if (form != prepared.folded.bytes) prepared.only_itself = false;
    prepared.name_forms.push_back(form_of(form));
  }
  return prepared;
}

PreparedColumn prepare_column(std::string_view column, FormNumbers& numbers) {
  PreparedColumn prepared{.folded = folded_for_search(column),
                          .lowered = core::unicode_lower(column),
                          .words = split_identifier_words(column),
                          .forms = {},
                          .word_forms = {}};
  // The word forms are those of lower-case words: "Customers" is "customers".
  prepared.forms = numbers.numbers_of(query_word_variants(prepared.lowered));
  // Filled in step with `words`, because score_column_name uses the same index for both. `number`
  // stays 0 here and is given out by PreparedWords when the column is stored.
  prepared.word_forms.reserve(prepared.words.size());
  for (const std::string& word : prepared.words) {
    prepared.word_forms.push_back(numbers.numbers_of(query_word_variants(core::unicode_lower(word))));
  }
  return prepared;
}

TermMatch terms_match(std::string_view a, std::string_view b) {
  FormNumbers numbers;
  return match_prepared(prepare_word(a, numbers), prepare_word(b, numbers));
}

// The views point into `text`, which must outlive them. A blank may take several bytes, hence the
// step by its length. In "a  b" the second blank finds at equal to start and adds no empty word;
// the last word is added after the loop.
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
  FormNumbers numbers;
  const std::vector<PreparedWord> prepared_terms = prepare_words(terms, numbers);
  const std::vector<PreparedWord> text_words = prepare_text_words(text, numbers);
  const std::string folded = folded_for_search(text);
  // A vector could move its elements as it grows and leave the pointers in `prepared` dangling; a
  // deque leaves them in place when appending at the end.
  std::deque<PreparedWord> names;  // keeps the words it handed out in place
  const PreparedTableName prepared = prepare_table_name(name, [&](std::string_view word) -> const PreparedWord& {
    return names.emplace_back(prepare_word(word, numbers));
  });
  return score_table_name(prepared, QuestionSide{prepared_terms, text_words, folded});
}

float column_name_match_score(std::string_view column, const std::vector<std::string>& terms, std::string_view text) {
  FormNumbers numbers;
  const std::vector<PreparedWord> prepared_terms = prepare_words(terms, numbers);
  const std::string folded = folded_for_search(text);
  // Column scoring reads only the terms and the folded text, so the text words can stay empty.
  const std::vector<PreparedWord> no_text_words;
  return score_column_name(prepare_column(column, numbers), QuestionSide{prepared_terms, no_text_words, folded});
}

std::vector<std::string> question_terms(std::string_view text) {
  const std::string lowered = core::unicode_lower(text);
  std::set<std::string> terms;
  // Words inside a captured phrase count from three bytes, all others from four. A "tax" outside
  // every capture is dropped, while "region" gets in through the second loop. The set removes what
  // both loops find.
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

template <typename Prepared, typename Prepare>
const typename PreparedWords::Table<Prepared>::value_type& PreparedWords::prepared_once(Table<Prepared>& table,
                                                                                      std::string_view text,
                                                                                      Prepare prepare) {
  {
    // Held only for the lookup. The reference returned stays valid after the lock is released
    // because entries are never erased and an unordered_map does not move them when it grows.
    std::lock_guard lock(mutex_);
    const auto found = table.find(text);
    if (found != table.end()) return *found;
  }
  // Prepared outside the lock so that plans running at once do not wait on
  // each other's words; the first of two that prepared the same text wins.
  Prepared prepared = prepare(text);
  std::lock_guard lock(mutex_);
  // If another thread stored the same text in the meantime, try_emplace keeps that entry and this
  // copy is discarded, so every caller gets the same address.
  const auto [at, inserted] = table.try_emplace(std::string(text), std::move(prepared));
  if constexpr (std::is_same_v<Prepared, PreparedColumn>) {
    // Entries are never removed, so size() - 1 numbers the columns 0, 1, 2 and so on without gaps,
    // which lets QuestionMatcher use it as a vector index. It is set under the lock, before
    // another thread can find the entry.
    if (inserted) at->second.number = table.size() - 1;
  }
  return *at;
}

const PreparedWords::Table<PreparedWord>::value_type& PreparedWords::kept_word(std::string_view word) {
  return prepared_once(words_, word, [this](std::string_view text) { return prepare_word(text, form_numbers_); });
}

const PreparedWords::Table<PreparedColumn>::value_type& PreparedWords::kept_column(std::string_view name) {
  return prepared_once(columns_, name, [this](std::string_view text) { return prepare_column(text, form_numbers_); });
}

const PreparedWord& PreparedWords::of(std::string_view word) { return kept_word(word).second; }

const PreparedColumn& PreparedWords::column(std::string_view name) { return kept_column(name).second; }

const std::vector<KeptTable>& PreparedWords::index_tables(const schema_index::IndexTables& tables) {
  // Built in a local vector and moved over at the end: if preparing throws, index_tables_ is
  // untouched and the next call tries again. mutex_ is not held here, as kept_word and kept_column
  // lock it themselves.
  std::call_once(index_tables_once_, [&] {
    std::vector<KeptTable> kept;
    kept.reserve(tables.size());
    for (const auto& [key, entry] : tables) {
      auto prepared_word = [this](std::string_view word) -> const PreparedWord& { return of(word); };
      // The name is a view of the key stored in words_, not of entry.name, so it does not depend
      // on `tables` staying alive.
      KeptTable& table = kept.emplace_back(KeptTable{.name = kept_word(entry.name).first,
                                                     .prepared_name = prepare_table_name(entry.name, prepared_word),
                                                     .columns = {}});
      table.columns.reserve(entry.columns.size());
      for (const db::ColumnInfo& column : entry.columns) {
        const auto& [column_name, prepared] = kept_column(column.name);
        table.columns.push_back(KeptColumn{.name = column_name, .prepared = &prepared});
      }
    }
    index_tables_ = std::move(kept);
  });
  return index_tables_;
}

std::size_t PreparedWords::size() const {
  // Another plan may be inserting a word at this moment.
  std::lock_guard lock(mutex_);
  return words_.size();
}

// Members are initialised in the order the class declares them: words_ must come before everything
// that uses its form numbers, and terms_ before prepared_terms_. `words` must not be null. The
// question's words share the numbering but are not stored in the shared table.
QuestionMatcher::QuestionMatcher(std::string_view text, std::shared_ptr<PreparedWords> words)
    : words_(std::move(words)),
      text_(text),
      folded_text_(folded_for_search(text)),
      terms_(question_terms(text)),
      prepared_terms_(prepare_words(terms_, words_->form_numbers())),
      prepared_text_words_(prepare_text_words(text, words_->form_numbers())) {}

bool QuestionMatcher::contains_word(std::string_view word) const { return contains_folded_word(folded_text_, word); }

const PreparedWord& QuestionMatcher::prepared(std::string_view word) {
  return words_->of(word);
}

float QuestionMatcher::table_name_score(std::string_view name) {
  return remembered<float>(table_scores_, name, [&] {
    return table_name_score(
        prepare_table_name(name, [this](std::string_view word) -> const PreparedWord& { return prepared(word); }));
  });
}

// Uses no memo and changes nothing, unlike the overload by name, so a repeated call scores the
// name again.
float QuestionMatcher::table_name_score(const PreparedTableName& name) const {
  return score_table_name(name, QuestionSide{prepared_terms_, prepared_text_words_, folded_text_});
}

float QuestionMatcher::column_name_score(std::string_view column) { return column_name_score(words_->column(column)); }

float QuestionMatcher::column_name_score(const PreparedColumn& column) {
  // The number must come from this matcher's own words_, or two columns could share a slot. With
  // three slots, number 7 grows the vector to eight, the new ones at -1. That marks "not scored",
  // since real scores are 0, 8 or 12. The reference below is taken after the resize, which may
  // move the elements.
  if (column.number >= column_scores_.size()) column_scores_.resize(column.number + 1, -1.0F);
  float& score = column_scores_[column.number];
  if (score < 0.0F) score = score_column_name(column, QuestionSide{prepared_terms_, prepared_text_words_, folded_text_});
  return score;
}

WordEvidence QuestionMatcher::word_evidence(std::string_view word) {
  return remembered<WordEvidence>(word_evidence_, word, [&] {
    // A hit in the text is already the strongest answer, so the word need not be prepared or
    // compared.
    if (contains_word(word)) return WordEvidence::kFull;
    const PreparedWord& other = prepared(word);
    WordEvidence found = WordEvidence::kNone;
    for (const PreparedWord& term : prepared_terms_) {
      const TermMatch match = match_prepared(term, other);
      // std::max relies on the enumerators being declared from weakest to strongest. A weak match
      // does not stop the loop, as a later term may still give a full one.
      if (match.matched) found = std::max(found, match.weak ? WordEvidence::kWeak : WordEvidence::kFull);
      if (found == WordEvidence::kFull) break;
    }
    return found;
  });
}

bool QuestionMatcher::any_term_matches(std::string_view word) {
  // A weak match counts as much as a strong one here; word_evidence is the one that tells them
  // apart.
  return remembered<bool>(term_matches_, word, [&] { return any_term_matches_word(prepared_terms_, prepared(word)); });
}

}  // namespace quorvel::ai::retrieval
