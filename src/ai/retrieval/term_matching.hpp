#pragma once
// Word-level evidence that a question is about a table: cleaning words,
// whole-word search, shared word forms, a tolerant comparison of two terms,
// the scores of a table name (0..100) and of a column name (12, 8 or 0),
// and the terms of a question. Pure functions of their texts.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai::retrieval {

// Accents stripped; only letters, digits and "_" kept; case unchanged.
std::string clean_term(std::string_view word);

// Whether `word` stands in `text` between characters that are not ASCII
// letters or digits (ignoring accents and case). Every occurrence is tried.
bool contains_word(std::string_view text, std::string_view word);

// Whether the question-word forms of `a` and of `b` share one.
bool words_share_form(std::string_view a, std::string_view b);

struct TermMatch {
  bool matched = false;
  bool weak = false;  // false only for a match through shared word forms
  bool operator==(const TermMatch&) const = default;
};

TermMatch terms_match(std::string_view a, std::string_view b);

// The maximal runs of non-blank characters of `text`.
std::vector<std::string_view> blank_separated_words(std::string_view text);

float table_name_match_score(std::string_view name, const std::vector<std::string>& terms, std::string_view text);
float column_name_match_score(std::string_view column, const std::vector<std::string>& terms, std::string_view text);

// The distinct terms of a question, in byte order.
std::vector<std::string> question_terms(std::string_view text);

}  // namespace quorvel::ai::retrieval
