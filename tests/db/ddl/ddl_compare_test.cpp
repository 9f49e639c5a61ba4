#include "db/ddl/ddl_compare.hpp"

#include <gtest/gtest.h>

namespace quorvel::db::ddl {
namespace {

TEST(NormalizeDefaultValue, ReducesLiteralsKeywordsAndBlanks) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, std::nullopt},
           {" \t\n", std::nullopt},
           {"''", std::nullopt},
           {" 'x' ", "x"},
           {"NULL", std::nullopt},
           {"None", std::nullopt},
           {"NOW()", "current_timestamp"},
           {"CURRENT_TIMESTAMP(3)", "current_timestamp"},
           {"current_timestamp()", "current_timestamp"},
           {"Abc", "Abc"},
           // The catalog's literal of the designer's O'Brien, C:\temp and Active.
           {"'O''Brien'", "O'Brien"},
           {"'O''Brien'::text", "O'Brien"},
           {"'C:\\\\temp'", "C:\\temp"},
           {"'C:\\temp'::text", "C:\\temp"},
           {"'Active'::character varying", "Active"},
           {"'a' || 'b'", "a' || 'b"},
           {"nextval('s'::regclass)", "nextval('s'::regclass)"},
       }) {
    SCOPED_TRACE(c.value.value_or("<none>"));
    EXPECT_EQ(normalize_default_value(c.value), c.expected);
  }
}

TEST(ColumnDefinitionsEquivalent, ComparesTypeFlagsAndDefaultsButNotNames) {
  const ColumnDefinition base{.name = "a", .data_type = "Varchar(20) ", .is_nullable = true, .default_value = "'x'"};
  ColumnDefinition other = base;
  other.name = "b";
  other.original_name = "a";
  other.data_type = "varchar(20)";
  other.default_value = "x";
  EXPECT_TRUE(column_definitions_equivalent(base, other));
  EXPECT_TRUE(column_definitions_equivalent(ColumnDefinition{.default_value = "now()"},
                                            ColumnDefinition{.default_value = "CURRENT_TIMESTAMP"}));
  EXPECT_TRUE(column_definitions_equivalent(ColumnDefinition{.default_value = "null"}, ColumnDefinition{}));
  EXPECT_TRUE(column_definitions_equivalent(ColumnDefinition{.data_type = "ÉTAT"}, ColumnDefinition{.data_type = "état"}));
  EXPECT_FALSE(column_definitions_equivalent(ColumnDefinition{.default_value = "Abc"},
                                             ColumnDefinition{.default_value = "abc"}));
  for (bool ColumnDefinition::*flag :
       {&ColumnDefinition::is_nullable, &ColumnDefinition::is_primary_key, &ColumnDefinition::is_auto_increment}) {
    ColumnDefinition flipped = base;
    flipped.*flag = !(base.*flag);
    EXPECT_FALSE(column_definitions_equivalent(base, flipped));
  }
}

TEST(ForeignKeysEquivalent, IgnoresCaseEmptySchemaAndDefaultActions) {
  const ForeignKeyDefinition key{.name = "fk_a",
                                 .columns = {"a"},
                                 .referenced_schema = "s",
                                 .referenced_table = "T",
                                 .referenced_columns = {"id"},
                                 .on_delete = "RESTRICT"};
  ForeignKeyDefinition same{.name = "FK_A", .columns = {"A"}, .referenced_table = "t", .referenced_columns = {"ID"},
                            .on_update = " no action "};
  EXPECT_TRUE(foreign_keys_equivalent(key, same));
  same.on_delete = "cascade";
  EXPECT_FALSE(foreign_keys_equivalent(key, same));
  EXPECT_FALSE(fk_actions_equivalent(std::nullopt, "SET NULL"));
  EXPECT_TRUE(fk_actions_equivalent(" set null", "SET NULL"));
  EXPECT_FALSE(names_match_ignore_case("a", "b"));
  EXPECT_TRUE(names_match_ignore_case(" ", "b"));
  EXPECT_FALSE(string_lists_equal_ignore_case({"a"}, {"a", "b"}));
}

TEST(IndexesEquivalent, NamesAndColumnsExactlyConstraintFlagIgnored) {
  const IndexDefinition index{.name = "ix", .columns = {"a", "b"}, .column_lengths = {std::nullopt, 10}};
  IndexDefinition same = index;
  same.is_constraint = true;
  EXPECT_TRUE(indexes_equivalent(index, same));
  for (const IndexDefinition& differs :
       {IndexDefinition{.name = "IX", .columns = {"a", "b"}, .column_lengths = {std::nullopt, 10}},
        IndexDefinition{.name = "ix", .columns = {"b", "a"}, .column_lengths = {std::nullopt, 10}},
        IndexDefinition{.name = "ix", .columns = {"a", "b"}, .is_unique = true, .column_lengths = {std::nullopt, 10}},
        IndexDefinition{.name = "ix", .columns = {"a", "b"}, .column_lengths = {std::nullopt}}}) {
    EXPECT_FALSE(indexes_equivalent(index, differs));
  }
}

}  // namespace
}  // namespace quorvel::db::ddl
