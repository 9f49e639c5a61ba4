/*
 * Checks the comparison of a stored schema with the live one, which yields an ordered list of
 * operations with labels and SQL. Small builders make tables, views, routines, columns and keys;
 * diff runs the comparison for a chosen engine, and summarize turns the result into lines for the
 * large case table. Further tests look at what the lines leave out: the SQL statements and the
 * differences between engines. The last two test the rules for pairing renamed columns and for
 * comparing definition texts on their own.
 */
#include "schema/diff/semantic_diff.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "schema/diff/diff_rules.hpp"

namespace quorvel::schema {
namespace {

using Tables = std::vector<SchemaSnapshotTable>;

// By default a column is nullable, outside the primary key and without a default value, so a case
// spells out just what matters to it. An absent default differs from the text "NULL", although the
// comparison treats the two alike.
db::ColumnInfo column(std::string name, std::string type, bool nullable = true, bool key = false,
                      std::optional<std::string> default_value = std::nullopt) {
  return db::ColumnInfo{.name = std::move(name),
                        .data_type = std::move(type),
                        .is_nullable = nullable,
                        .is_primary_key = key,
                        .default_value = std::move(default_value)};
}

// The schema is fixed to "public", which is why that name appears in the expected SQL, even for
// MariaDB and MySQL.
SchemaSnapshotTable table(std::string name, std::vector<db::ColumnInfo> columns,
                          std::vector<db::ForeignKeyInfo> keys = {}, std::vector<db::IndexInfo> indexes = {}) {
  return SchemaSnapshotTable{.schema = "public",
                             .name = std::move(name),
                             .table_type = "BASE TABLE",
                             .columns = std::move(columns),
                             .foreign_keys = std::move(keys),
                             .indexes = std::move(indexes)};
}

// Builds views and routines, which carry a definition text in place of columns. The definition may
// be absent, which is not the same as blank.
SchemaSnapshotTable object(std::string name, std::string type, std::optional<std::string> definition) {
  return SchemaSnapshotTable{
      .schema = "public", .name = std::move(name), .table_type = std::move(type), .definition = std::move(definition)};
}

// The columns and the referenced table are the same for every key, so two keys can differ just in
// name, referenced schema and delete action. That isolates the rule a case is about.
db::ForeignKeyInfo key(std::string name, std::string schema = "public", std::optional<std::string> on_delete = {}) {
  return db::ForeignKeyInfo{.name = std::move(name),
                            .columns = {"customer_id"},
                            .referenced_schema = std::move(schema),
                            .referenced_table = "customers",
                            .referenced_columns = {"id"},
                            .on_delete = std::move(on_delete)};
}

// "kind | objectPath | label | direction" per operation, in result order.
std::vector<std::string> summarize(const std::vector<SchemaOperation>& operations) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const SchemaOperation& op = operations[i];
    // Every case checks this as well: the order numbers must start at 0 and follow the list
    // without gaps.
    EXPECT_EQ(op.order, i) << op.label;
    lines.push_back(op.kind + " | " + op.object_path + " | " + op.label + " | " + op.direction);
  }
  return lines;
}

// The argument order sets the direction: what exists only in live is an add, and what exists only
// in stored is a remove. Swapping the two would turn every add into a drop.
std::vector<SchemaOperation> diff(const Tables& stored, const Tables& live,
                                  db::DbType engine = db::DbType::kPostgresql) {
  return compute_semantic_diff(stored, live, db::build_engine_info(engine, ""));
}

// Shared by most cases as an unchanged primary key, so that no key operation mixes with the change
// under test.
const db::ColumnInfo kId = column("id", "integer", false, true);

// Adds and changes follow the live order, and drops of whole objects come last. Within a table,
// dropped columns precede added ones, and foreign key operations precede index operations. Tables
// are matched by name without regard to letter case: "Orders" and "orders" are one table, but
// "orders" and "purchases" become an add and a drop. Columns, unlike tables, can be paired as
// renames; a lone pair whose type also changed gives both a rename and a modify operation under
// the new name.
TEST(SemanticDiff, GivesEveryKindItsLabelAndAGapFreeOrder) {
  struct Case {
    std::string name;
    Tables stored;
    Tables live;
    // The primary key gets an operation of its own when its column is just added or dropped:
    // adding "id" gives add_column and then add_primary_key. When the key moves from "a" to "b"
    // between kept columns, the two modify_column lines already say so and no key operation
    // follows.
    std::vector<std::string> expected;
  };
  // Several cases expect nothing, because the two sides mean the same: type "INTEGER " and
  // "integer", default 'now()' and CURRENT_TIMESTAMP, delete action NO ACTION and none, a blank
  // referenced schema and "public". Case does count inside a default, so 'Abc' to 'abc' is a
  // change. A blank stored definition reports no change either. An index named like a foreign key
  // on its own side is left out, but "fk_x" is added once the live table no longer has that key.
  const std::vector<Case> cases = {
      {"both empty", {}, {}, {}},
      {"empty stored side adds everything in live order",
       {},
       {table("orders", {kId}), object("recent", "VIEW", "SELECT 1"), object("twice", "FUNCTION", "CREATE f"),
        object("tidy", "PROCEDURE", "CREATE p")},
       {"add_table | orders | + Table orders | add", "add_view | recent | + View recent | add",
        "add_routine | twice | + Function twice | add", "add_routine | tidy | + Procedure tidy | add"}},
      {"drops come last whatever the stored order",
       {table("old_log", {kId}), object("v_old", "VIEW", "x"), object("p_old", "PROCEDURE", "x"),
        table("orders", {kId, column("qty", "integer")})},
       {table("orders", {kId, column("qty", "bigint")}), table("fresh", {kId})},
       {"add_table | fresh | + Table fresh | add",
        "modify_column | orders.qty | ~ Column qty (type integer → bigint) | modify",
        "drop_table | old_log | - Table old_log | remove", "drop_view | v_old | - View v_old | remove",
        "drop_routine | p_old | - Procedure p_old | remove"}},
      {"definitions differing only in layout and case",
       {object("v", "VIEW", "select  a\nfrom t"), object("blank", "VIEW", "  ")},
       {object("v", "VIEW", "SELECT a FROM t"), object("blank", "VIEW", "SELECT 2")},
       {}},
      {"changed definitions",
       {object("v", "VIEW", "select a from t"), object("p", "PROCEDURE", "begin end"),
        object("f", "FUNCTION", "x")},
       {object("v", "VIEW", "select b from t"), object("p", "PROCEDURE", "begin null; end"),
        object("f", "FUNCTION", "y")},
       {"modify_view | v | ~ View v | modify", "modify_routine | p | ~ Procedure p | modify",
        "modify_routine | f | ~ Function f | modify"}},
      {"a table renamed only in letter case is one table",
       {table("Orders", {kId, column("Email", "text")})},
       {table("orders", {kId, column("email", "text")})},
       {}},
      {"a renamed table is a drop and an add",
       {table("orders", {kId})},
       {table("purchases", {kId})},
       {"add_table | purchases | + Table purchases | add", "drop_table | orders | - Table orders | remove"}},
      {"a rename with the same definition",
       {table("orders", {kId, column("qty", "integer")})},
       {table("orders", {kId, column("quantity", "integer")})},
       {"rename_column | orders.quantity | ~ Column qty → quantity | modify"}},
      {"a lone removed and added column pair up across a type change",
       {table("t", {kId, column("a", "integer")})},
       {table("t", {kId, column("b", "text")})},
       {"rename_column | t.b | ~ Column a → b (type integer → text) | modify",
        "modify_column | t.b | ~ Column b (type integer → text) | modify"}},
      {"several different columns do not pair",
       {table("t", {kId, column("a", "integer"), column("b", "date", false)})},
       {table("t", {kId, column("c", "text"), column("d", "bigint", true, false, "1")})},
       {"drop_column | t.a | - Column a | remove", "drop_column | t.b | - Column b | remove",
        "add_column | t.c | + Column c text | add", "add_column | t.d | + Column d bigint DEFAULT 1 | add"}},
      {"equivalent defaults and types",
       {table("t", {kId, column("a", "INTEGER ", true, false, "'now()'"), column("b", "text", true, false, "NULL")})},
       {table("t", {kId, column("a", "integer", true, false, "CURRENT_TIMESTAMP"), column("b", "text")})},
       {}},
      {"column changes listed in order",
       {table("t", {kId, column("c", "int"), column("d", "text", true, false, "'Abc'"), column("e", "int")})},
       {table("t", {kId, column("c", "bigint", false), column("d", "text", true, false, "'abc'"),
                    db::ColumnInfo{.name = "e", .data_type = "int", .is_nullable = true, .is_auto_increment = true}})},
       {"modify_column | t.c | ~ Column c (type int → bigint, NOT NULL) | modify",
        "modify_column | t.d | ~ Column d (default changed) | modify", "modify_column | t.e | ~ Column e | modify"}},
      {"a first primary-key column",
       {table("t", {column("name", "text")})},
       {table("t", {column("name", "text"), column("id", "integer", false, true)})},
       {"add_column | t.id | + Column id integer NOT NULL PK | add", "add_primary_key | t | + Primary Key | add"}},
      {"the primary key dropped",
       {table("t", {column("id", "integer", false, true), column("name", "text")})},
       {table("t", {column("name", "text")})},
       {"drop_column | t.id | - Column id | remove", "drop_primary_key | t | - Primary Key | remove"}},
      {"the primary key moving between kept columns",
       {table("t", {column("a", "integer", false, true), column("b", "integer", false)})},
       {table("t", {column("a", "integer", false), column("b", "integer", false, true)})},
       {"modify_column | t.a | ~ Column a (not PK) | modify", "modify_column | t.b | ~ Column b (primary key) | modify"}},
      {"foreign keys equal up to blank schemas and default actions",
       {table("orders", {kId}, {key("fk_a", ""), key("fk_b", "public", "NO ACTION"), key("fk_c", "public", "CASCADE")})},
       {table("orders", {kId}, {key("FK_A"), key("fk_b"), key("fk_c", "public", "cascade")})},
       {}},
      {"foreign keys renamed, changed and added",
       {table("orders", {kId}, {key("fk_a"), key("fk_m", "public", "CASCADE")})},
       {table("orders", {kId}, {key("fk_m"), key("fk_b"), key("", "public")})},
       {"drop_foreign_key | orders.fk_a | - Foreign key fk_a (customer_id → public.customers(id)) | remove",
        "modify_foreign_key | orders.fk_m | ~ Foreign key fk_m (customer_id → public.customers(id)) | modify",
        "add_foreign_key | orders.fk_b | + Foreign key fk_b (customer_id → public.customers(id)) | add",
        "add_foreign_key | orders. | + Foreign key customer_id → public.customers(id) | add"}},
      {"indexes added, changed, dropped; lengths, constraint flags and key-named indexes ignored",
       {table("t", {kId}, {key("fk_live"), key("fk_gone")},
              {{.name = "ix_ab", .columns = {"a", "b"}}, {.name = "ix_old", .columns = {"a"}},
               {.name = "ix_len", .columns = {"a"}, .column_lengths = {4}}, {.name = "fk_live", .columns = {"z"}},
               {.name = "fk_gone", .columns = {"z"}}})},
       {table("t", {kId}, {key("fk_live")},
              {{.name = "ix_ab", .columns = {"b", "a"}}, {.name = "ix_len", .columns = {"a"}, .is_constraint = true},
               {.name = "fk_live", .columns = {"y"}}, {.name = "ux_email", .columns = {"email"}, .is_unique = true}})},
       {"drop_foreign_key | t.fk_gone | - Foreign key fk_gone (customer_id → public.customers(id)) | remove",
        "modify_index | t.ix_ab | ~ Index ix_ab (b, a) | modify", "drop_index | t.ix_old | - Index ix_old (a) | remove",
        "add_index | t.ux_email | + Index ux_email UNIQUE (email) | add"}},
      {"an index named like a dropped foreign key is added on the live side",
       {table("t", {kId}, {key("fk_x")})},
       {table("t", {kId}, {}, {{.name = "fk_x", .columns = {"a"}}})},
       {"drop_foreign_key | t.fk_x | - Foreign key fk_x (customer_id → public.customers(id)) | remove",
        "add_index | t.fk_x | + Index fk_x (a) | add"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole list, so an extra, missing or misplaced operation fails the case, not
    // just a wrong label.
    EXPECT_EQ(summarize(diff(c.stored, c.live)), c.expected);
  }
}

// The column operations of one table cannot be applied one by one: all three carry the same full
// script. Whoever runs them has to run that script once.
TEST(SemanticDiff, ColumnOperationsShareTheTablesOneAlterScript) {
  const auto operations = diff({table("t", {column("name", "text"), column("qty", "int")})},
                               {table("t", {column("name", "text", false), column("qty", "bigint"),
                                            column("id", "integer", false, true)})});
  // No primary-key operation: the group already changes columns.
  ASSERT_EQ(operations.size(), 3U);
  // One string holds four statements. The new column is added before the primary key that names
  // it, and the key comes as a statement of its own rather than as part of ADD COLUMN.
  const std::vector<std::string> script = {
      "ALTER TABLE \"public\".\"t\" ALTER COLUMN \"name\" SET NOT NULL;\n"
      "ALTER TABLE \"public\".\"t\" ALTER COLUMN \"qty\" TYPE bigint;\n"
      "ALTER TABLE \"public\".\"t\" ADD COLUMN \"id\" integer NOT NULL;\n"
      "ALTER TABLE \"public\".\"t\" ADD PRIMARY KEY (\"id\");"};
  for (const SchemaOperation& op : operations) EXPECT_EQ(op.sql, script) << op.label;
  EXPECT_EQ(operations[0].kind, "modify_column");
  EXPECT_EQ(operations[1].kind, "modify_column");
  EXPECT_EQ(operations[2].kind, "add_column");
}

// A drop followed by an add would lose the column's data; the rename keeps it.
TEST(SemanticDiff, RenamesAreRenamedInTheScriptNotDroppedAndAdded) {
  const auto operations = diff({table("orders", {kId, column("qty", "integer")})},
                               {table("orders", {kId, column("quantity", "integer")})});
  ASSERT_EQ(operations.size(), 1U);
  EXPECT_EQ(operations[0].sql,
            std::vector<std::string>{R"(ALTER TABLE "public"."orders" RENAME COLUMN "qty" TO "quantity";)"});
}

TEST(SemanticDiff, StatementsOfObjectsAndIndexes) {
  // The three definitions differ in their ending: the first lacks a semicolon, the second has one
  // followed by blanks, and the third is absent.
  const auto added = diff({}, {object("a", "VIEW", "SELECT 1"), object("b", "VIEW", "SELECT 2;  "),
                               object("c", "VIEW", std::nullopt)});
  ASSERT_EQ(added.size(), 3U);
  EXPECT_EQ(added[0].sql, std::vector<std::string>{"SELECT 1;"});
  // An existing semicolon is recognised despite the trailing blanks, and the text is then left
  // untouched, blanks included.
  EXPECT_EQ(added[1].sql, std::vector<std::string>{"SELECT 2;  "});
  // Without a definition the view is still reported, but there is no statement to create it with.
  EXPECT_TRUE(added[2].sql.empty());

  const auto dropped = diff({object("v", "VIEW", "x"), object("p", "PROCEDURE", "x")}, {});
  EXPECT_EQ(dropped[0].sql, std::vector<std::string>{R"(DROP VIEW "public"."v";)"});
  EXPECT_EQ(dropped[1].sql, std::vector<std::string>{R"(DROP PROCEDURE "public"."p";)"});

  const auto index = diff({table("t", {kId}, {}, {{.name = "ix", .columns = {"a", "b"}}})},
                          {table("t", {kId}, {}, {{.name = "ix", .columns = {"b", "a"}}})});
  ASSERT_EQ(index.size(), 1U);
  // A changed index is dropped and created again, in that order, because the new one takes the
  // same name. Unlike the column script, these are two separate entries.
  EXPECT_EQ(index[0].sql, (std::vector<std::string>{R"(DROP INDEX "public"."ix";)",
                                                    R"(CREATE INDEX "ix" ON "public"."t" ("b", "a");)"}));
}

// The two engines describe the same default differently: here MariaDB gives 'x' with its quotes
// and MySQL gives a bare x. Both must end as DEFAULT 'x', so quotes are added for MySQL and must
// not be doubled for MariaDB.
TEST(SemanticDiff, MariaDbDefaultsAreWrittenAsTheCatalogGivesThem) {
  const Tables stored = {table("t", {kId})};
  const Tables mariadb = {table("t", {kId, column("note", "varchar(9)", true, false, "'x'")})};
  const Tables mysql = {table("t", {kId, column("note", "varchar(9)", true, false, "x")})};
  EXPECT_EQ(diff(stored, mariadb, db::DbType::kMariadb)[0].sql,
            std::vector<std::string>{"ALTER TABLE `public`.`t` ADD COLUMN `note` varchar(9) DEFAULT 'x';"});
  EXPECT_EQ(diff(stored, mysql, db::DbType::kMysql)[0].sql,
            std::vector<std::string>{"ALTER TABLE `public`.`t` ADD COLUMN `note` varchar(9) DEFAULT 'x';"});
  // The same rule has to hold when the whole table is created, not just when a column is added to
  // it.
  const auto created = diff({}, mariadb, db::DbType::kMariadb);
  EXPECT_NE(created[0].sql[0].find("DEFAULT 'x'"), std::string::npos) << created[0].sql[0];
}

// Columns present on both sides are set aside first, then equal definitions are paired, and
// finally a single column left on either side is paired whatever its type.
TEST(ColumnRenames, PairByDefinitionThenTheLastPair) {
  const std::vector<db::ColumnInfo> stored = {column("a", "int"), column("b", "text"), column("keep", "int")};
  // "a" pairs with "y" as both are int, and "b" with "x" as both are text. The result follows the
  // stored order, not the live one. "keep" is int too but exists on both sides, so it is no
  // candidate.
  EXPECT_EQ(detect_column_renames(stored, {column("x", "text"), column("y", "int"), column("keep", "int")}),
            (std::vector<ColumnRename>{{.new_name = "y", .old_name = "a"}, {.new_name = "x", .old_name = "b"}}));
  // "b" is kept, which leaves just "a" and "z"; they pair although int and date differ.
  EXPECT_EQ(detect_column_renames(stored, {column("z", "date"), column("b", "text"), column("keep", "int")}),
            (std::vector<ColumnRename>{{.new_name = "z", .old_name = "a"}}));
  // Two columns remain on each side and no definitions match, so guessing a pair is refused.
  EXPECT_TRUE(detect_column_renames(stored, {column("p", "date"), column("q", "bool"), column("keep", "int")}).empty());
  EXPECT_TRUE(detect_column_renames(stored, stored).empty());
}

// Runs of blanks, tabs and line breaks become one space, the ends are trimmed, and ASCII letters
// are lowered. The "É" stays as it is, so a change in the case of such a letter counts as a
// difference.
TEST(DefinitionText, IgnoresLayoutAndAsciiCaseOnly) {
  EXPECT_EQ(normalize_definition_text("  SELECT\ta,\n  b  FROM T  "), "select a, b from t");
  EXPECT_EQ(normalize_definition_text("SELECT 'É'"), "select 'É'");
  // SQL comments are part of the text, so adding one makes a definition count as changed.
  EXPECT_NE(normalize_definition_text("select a -- x"), normalize_definition_text("select a"));
}

}  // namespace
}  // namespace quorvel::schema
