/*
 * Checks, word by word, which forms are derived from names and from question words, and the text
 * helpers that go with them. Name words are reduced towards singulars, while question words are
 * also widened to plurals, so that both sides can meet on one form. The Spanish and English
 * singular rules are run on their own too, where an empty result means the word gives no singular
 * there. Edit distance, accents, identifier splitting and phrase captures follow.
 */
#include "ai/retrieval/word_forms.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "ai/retrieval/phrase_patterns.hpp"

namespace quorvel::ai::retrieval {
namespace {

struct FormsCase {
  const char* word;
  WordVariants expected;
};

TEST(WordForms, NameWordVariants) {
  // The word itself comes first, without its accents, then its singular forms. The endings are
  // matched in lower case only, so "CLIENTES" gives nothing but itself.
  const FormsCase cases[] = {
      {"clientes", {"clientes", "cliente"}},
      {"series", {"series", "sery", "serie"}},
      {"luces", {"luces", "luz", "luce"}},
      {"CLIENTES", {"CLIENTES"}},
      {"categorías", {"categorias", "categoria"}},
      {"lotes", {"lotes", "lote"}},
      {"naciones", {"naciones", "nacion", "nacione"}},
  };
  for (const FormsCase& c : cases) EXPECT_EQ(name_word_variants(c.word), c.expected) << c.word;
}

TEST(WordForms, QueryWordVariants) {
  // A word ending in s counts both as a plural and as a singular: "pais" gives "pai" and "paises".
  // An empty word still gives the bare endings.
  const FormsCase cases[] = {
      {"cliente", {"cliente", "clientes"}},
      {"ciudad", {"ciudad", "ciudads", "ciudades"}},
      {"nacion", {"nacion", "nacions", "naciones"}},
      {"luz", {"luz", "luzs", "luzes", "luces"}},
      {"category", {"category", "categorys", "categoryes", "categories"}},
      {"pais", {"pais", "pai", "paises"}},
      {"pedidos", {"pedidos", "pedido", "pedidoses"}},
      {"", {"", "s", "es"}},
  };
  for (const FormsCase& c : cases) EXPECT_EQ(query_word_variants(c.word), c.expected) << c.word;
}

TEST(WordForms, SingularRulesStopOrFallThrough) {
  const FormsCase spanish[] = {
      {"series", {}}, {"clases", {"clas", "clase"}}, {"mes", {}}, {"tres", {"tre"}}, {"ciudades", {"ciudad", "ciudade"}},
  };
  for (const FormsCase& c : spanish) {
    // A new list for each word, so a word without a singular has to leave it empty.
    WordVariants forms;
    spanish_singular_forms(c.word, forms);
    EXPECT_EQ(forms, c.expected) << c.word;
  }
  const FormsCase english[] = {
      {"bus", {}},
      {"ses", {}},
      {"watches", {"watch", "watche"}},
      {"categories", {"category", "categorie"}},
      {"boxes", {"box", "boxe"}},
      {"classes", {"class", "classe"}},
      {"status", {}},
  };
  for (const FormsCase& c : english) {
    WordVariants forms;
    english_singular_forms(c.word, forms);
    EXPECT_EQ(forms, c.expected) << c.word;
  }
}

TEST(WordForms, EditDistanceCountsCharacters) {
  EXPECT_EQ(edit_distance("", "abc"), 3U);
  EXPECT_EQ(edit_distance("abc", ""), 3U);
  EXPECT_EQ(edit_distance("cliente", "clientes"), 1U);
  // The ñ takes two bytes in UTF-8, so a distance over bytes would be 2 here.
  EXPECT_EQ(edit_distance("año", "ano"), 1U);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3U);
  // Shared beginnings and ends, overlapping or repeated.
  const std::tuple<const char*, const char*, std::size_t> shared_edges[] = {
      {"abcab", "ab", 3}, {"xabc", "abcx", 2}, {"ababab", "bababa", 2}, {"aaa", "aaaa", 1}, {"abca", "acba", 2}};
  // In "abcab" and "ab" the shared beginning and the shared end claim the same two letters, which
  // may count once: 5 - 2 = 3.
  for (const auto& [a, b, distance] : shared_edges) {
    EXPECT_EQ(edit_distance(a, b), distance) << a << " / " << b;
    EXPECT_EQ(edit_distance(b, a), distance) << b << " / " << a;
  }
  EXPECT_EQ(drop_last_chars("luz", 3), "");
  EXPECT_EQ(drop_last_chars("año", 1), "añ");
}

TEST(WordForms, StripAccentsKeepsCaseAndOtherLetters) {
  EXPECT_EQ(strip_accents("ÁÉÍÓÚÑ àéïôü ñ"), "AEIOUN aeiou n");
  EXPECT_EQ(strip_accents("ÃÕÅç"), "ÃÕÅç");
  // Each capital starts a new word, so "ID" becomes "i" and "d". An identifier without any letters
  // comes back whole.
  EXPECT_EQ(split_identifier_words("orderItemID"), (std::vector<std::string>{"order", "item", "i", "d"}));
  EXPECT_EQ(split_identifier_words("__"), (std::vector<std::string>{"__"}));
}

TEST(PhrasePatterns, AllCompileAndCaptureWithAccentsAndCapitals) {
  EXPECT_EQ(phrase_pattern_count(), 6U);
  const std::vector<std::string> captures = phrase_captures("Mostrar Las Facturación Pendiente");
  ASSERT_FALSE(captures.empty());
  EXPECT_EQ(captures.front(), "Facturación Pendiente");
  // A phrase captured twice stays in the list twice.
  EXPECT_EQ(phrase_captures("show all invoices of the customers"),
            (std::vector<std::string>{"invoices of the", "invoices of the", "customers"}));
}

}  // namespace
}  // namespace quorvel::ai::retrieval
