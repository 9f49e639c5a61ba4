/*
 * Builds the spellings under which a word may match another one. name_word_variants and
 * query_word_variants strip accents first, so that "ión" is tested as "ion", then let the Spanish
 * and English rules add to one shared set, which absorbs the forms both produce. The rules go by
 * endings alone, without a dictionary, so a set can hold non-words beside the right form. Text
 * beyond ASCII is decoded before its characters are compared or cut.
 */
#include "ai/retrieval/word_forms.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "ai/retrieval/retrieval_text.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::ai::retrieval {
namespace {

char32_t plain_letter(char32_t c) {
  switch (c) {
    case U'À': case U'Á': case U'Â': case U'Ä': return U'A';
    case U'È': case U'É': case U'Ê': case U'Ë': return U'E';
    case U'Ì': case U'Í': case U'Î': case U'Ï': return U'I';
    case U'Ñ': return U'N';
    case U'Ò': case U'Ó': case U'Ô': case U'Ö': return U'O';
    case U'Ù': case U'Ú': case U'Û': case U'Ü': return U'U';
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ñ': return U'n';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return c;
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_lower_vowel(char32_t c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

bool ends_with_any(std::string_view word, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return word.ends_with(s); });
}

char32_t last_character(std::string_view word) {
  const std::u32string chars = decode_utf8(word);
  return chars.empty() ? U'\0' : chars.back();
}

}  // namespace

std::string strip_accents(std::string_view text) {
  // Names and questions are mostly ASCII, which has nothing to strip.
  if (is_ascii(text)) return std::string(text);
  std::u32string chars = decode_utf8(text);
  for (char32_t& c : chars) c = plain_letter(c);
  return encode_utf8(chars);
}

std::vector<std::string> split_identifier_words(std::string_view name) { return schema_index::name_tokens(name); }

std::size_t edit_distance(std::string_view a, std::string_view b) { return edit_distance(decode_utf8(a), decode_utf8(b)); }

std::size_t edit_distance(std::u32string_view x, std::u32string_view y) {
  // A shared beginning or end never takes part in a cheapest edit, so only
  // the differing middle is compared: names that differ by a letter or two
  // cost a few cells instead of a full table.
  while (!x.empty() && !y.empty() && x.front() == y.front()) {
    x.remove_prefix(1);
    y.remove_prefix(1);
  }
  while (!x.empty() && !y.empty() && x.back() == y.back()) {
    x.remove_suffix(1);
    y.remove_suffix(1);
  }
  if (x.empty()) return y.size();
  if (y.empty()) return x.size();
  // Two rows stand in for the full table: row holds the costs for the part of x already read, next
  // those with one more character. "casa" and "cosa" shrink to "a" and "o", whose single cell is
  // min(1 + 1, 1 + 1, 0 + 1) = 1.
  std::vector<std::size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  std::vector<std::size_t> next(y.size() + 1);
  for (std::size_t i = 0; i < x.size(); ++i) {
    next[0] = i + 1;
    for (std::size_t j = 0; j < y.size(); ++j) {
      next[j + 1] = std::min({row[j + 1] + 1, next[j] + 1, row[j] + (x[i] == y[j] ? 0 : 1)});
    }
    std::swap(row, next);
  }
  return row.back();
}

std::string drop_last_chars(std::string_view word, std::size_t count) {
  if (is_ascii(word)) return word.size() <= count ? std::string() : std::string(word.substr(0, word.size() - count));
  // Beyond ASCII a byte count could cut inside a character, so decoded characters are counted:
  // "año" less one is "añ".
  const std::u32string chars = decode_utf8(word);
  if (chars.size() <= count) return {};
  return encode_utf8(std::u32string_view(chars).substr(0, chars.size() - count));
}

// The first matching branch wins, so the special endings must stand before the general "es" and
// "s" that they also match.
void spanish_singular_forms(std::string_view w, WordVariants& forms) {
  const std::size_t n = character_count(w);
  // "clientes" gives just "cliente" here; the "es" branch below would add "client" too.
  if (ends_with_any(w, {"antes", "entes", "otes"})) {
    forms.insert(drop_last_chars(w, 1));
  } else if (w.ends_with("iones") && n >= 7) {
    forms.insert(drop_last_chars(w, 5) + "ion");
  } else if (w.ends_with("ces") && n >= 5) {
    forms.insert(drop_last_chars(w, 3) + "z");
  } else if (w.ends_with("as") && n >= 4) {
    forms.insert(drop_last_chars(w, 1));
  } else if (w.ends_with("ies") && n >= 5) {
    // Left to the English rules.
  } else if (w.ends_with("es") && n >= 5) {
    // The ending does not tell whether the singular has an e, so both forms go in: "papeles" gives
    // "papel" and "papele", "clases" gives "clas" and "clase". The stem is moved last because stem
    // + "e" still reads it.
    std::string stem = drop_last_chars(w, 2);
    if (!stem.ends_with('e')) forms.insert(stem + "e");
    forms.insert(std::move(stem));
  } else if (w.ends_with('s') && n >= 4) {
    forms.insert(drop_last_chars(w, 1));
  }
}

// Unlike the Spanish branches, these rules add up: "categories" gains "category" from the first
// and "categorie" from the last, while "movies" reaches "movie" only through the last.
void english_singular_forms(std::string_view w, WordVariants& forms) {
  const std::size_t n = character_count(w);
  if (w.ends_with("ies") && n >= 5) {
    const std::string stem = drop_last_chars(w, 3);
    const char32_t last = last_character(stem);
    const bool ascii_letter = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z');
    if (ascii_letter && !is_lower_vowel(last)) forms.insert(stem + "y");
  }
  if (ends_with_any(w, {"xes", "zes", "ches", "shes", "sses"})) {
    forms.insert(drop_last_chars(w, 2));
  } else if (w.ends_with("ses") && n >= 5) {
    forms.insert(drop_last_chars(w, 2));
  }
  // "address" and "status" end in s without being plurals, hence the two exceptions.
  if (w.ends_with('s') && !w.ends_with("ss") && !w.ends_with("us") && n >= 4) forms.insert(drop_last_chars(w, 1));
}

WordVariants name_word_variants(std::string_view word) {
  const std::string w = strip_accents(word);
  WordVariants forms{w};
  spanish_singular_forms(w, forms);
  english_singular_forms(w, forms);
  return forms;
}

// Both numbers go in, so a question can differ from the name either way: "factura" brings
// "facturas", and "facturas" brings "factura".
WordVariants query_word_variants(std::string_view word) {
  const std::string w = strip_accents(word);
  WordVariants forms{w};
  spanish_singular_forms(w, forms);
  if (w.empty()) {
    forms.insert("s");
    forms.insert("es");
  } else if (!w.ends_with('s')) {
    forms.insert(w + "s");
    if (!is_lower_vowel(last_character(w))) forms.insert(w + "es");
    if (w.ends_with("ion")) forms.insert(drop_last_chars(w, 3) + "iones");
    // Turns "vez" into "veces"; the plain "es" rule above yields "vezes".
    if (w.ends_with('z')) forms.insert(drop_last_chars(w, 1) + "ces");
  }
  english_singular_forms(w, forms);
  const std::u32string chars = decode_utf8(w);
  // The letter before the y decides: "category" gives "categories", but "key" has a vowel there
  // and gives "keys".
  const bool consonant_y = chars.size() >= 3 && chars.back() == U'y' &&
                           ((chars[chars.size() - 2] >= 'a' && chars[chars.size() - 2] <= 'z') ||
                            (chars[chars.size() - 2] >= 'A' && chars[chars.size() - 2] <= 'Z')) &&
                           !is_lower_vowel(chars[chars.size() - 2]);
  if (consonant_y) {
    forms.insert(drop_last_chars(w, 1) + "ies");
  } else if (w.ends_with("ch") || w.ends_with("sh") || w.ends_with('s') || w.ends_with('x') || w.ends_with('z')) {
    // Also serves words that already end in s, which the Spanish-style block skips: "pais" gets
    // "paises" here.
    forms.insert(w + "es");
  } else {
    forms.insert(w + "s");
  }
  return forms;
}

}  // namespace quorvel::ai::retrieval
