/*
 * Checks that fold_accents lower-cases text and strips the accents from vowels such as "Á" or "ê"
 * and from "ñ", while "ã" and "ç" keep theirs, so "São Paulo" becomes "são paulo".
 */
#include "store/fold_accents.hpp"

#include <gtest/gtest.h>

namespace quorvel::store {
namespace {

TEST(FoldAccents, LowerCasesThenFoldsTheSpanishAccents) {
  struct Case {
    std::string_view text;
    std::string_view folded;
  };
  for (const Case& c : std::initializer_list<Case>{{"ÁRBOL Ñandú", "arbol nandu"},
                                                   {"São Paulo", "são paulo"},
                                                   {"Çà Ëê Îï Ôö Ûü", "ça ee ii oo uu"},
                                                   {"plain", "plain"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fold_accents(c.text), c.folded);
  }
}

}  // namespace
}  // namespace quorvel::store
