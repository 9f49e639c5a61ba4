#pragma once
// Word forms of Spanish and English words for matching question words with
// table and column names: accent stripping, identifier words, singular and
// plural forms, and the edit distance. Lengths count characters, not bytes;
// suffix tests are exact (lower-case suffixes, so "CLIENTES" has none).
// Variant sets are returned as sorted lists without repeats.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai::retrieval {

using WordVariants = std::set<std::string>;

// À-Ä (not Ã, Å), È-Ë, Ì-Ï, Ñ, Ò-Ö (not Õ), Ù-Ü and their lower-case forms
// to the plain letter; case kept, everything else unchanged. Unlike
// store::fold_accents it does not lower-case.
std::string strip_accents(std::string_view text);

// The words of a table or column name (the relation graph's name tokens).
std::vector<std::string> split_identifier_words(std::string_view name);

// Levenshtein distance over characters.
std::size_t edit_distance(std::string_view a, std::string_view b);
std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

void spanish_singular_forms(std::string_view word, WordVariants& forms);
void english_singular_forms(std::string_view word, WordVariants& forms);

// `word` without its last `count` characters; empty when it is not longer.
std::string drop_last_chars(std::string_view word, std::size_t count);

// A name word: accents stripped, plus its Spanish and English singulars.
WordVariants name_word_variants(std::string_view word);
// A question word: also its Spanish-style and English plurals.
WordVariants query_word_variants(std::string_view word);

}  // namespace quorvel::ai::retrieval
