/*
 * Checks how table type texts are sorted into views, routines and base tables, ignoring letter
 * case.
 */
#include "db/model/table_types.hpp"

#include <gtest/gtest.h>

namespace quorvel::db {
namespace {

TEST(TableTypes, ClassifyBySubstring) {
  EXPECT_TRUE(is_view_type("materialized view"));
  EXPECT_TRUE(is_routine_type("ROUTINE"));
  EXPECT_EQ(routine_keyword("ROUTINE"), "FUNCTION");
  EXPECT_EQ(routine_keyword("procedure"), "PROCEDURE");
  EXPECT_TRUE(is_base_table_type(""));
  EXPECT_FALSE(routine_keyword("BASE TABLE"));
  // The classes are not exclusive: one text can be both, so callers' order of tests matters.
  EXPECT_TRUE(is_view_type("VIEW PROCEDURE") && is_routine_type("VIEW PROCEDURE"));
}

}  // namespace
}  // namespace quorvel::db
