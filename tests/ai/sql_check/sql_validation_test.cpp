// SQL validation against a schema index: the findings, word for word, for
// tables, columns and joins in each dialect, over a small shop index whose
// relation graph is built by the index's own inference.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/sql_check/sql_validation.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::ai {
namespace sql_validation_test {

using schema_index::SchemaRagIndex;
using schema_index::TableIndexEntry;

// A key of one column. The referenced column is not kept here, because add_table sets it to "id"
// for each key.
struct ForeignKey {
  std::string column{};
  std::string table{};  // "schema.name"
};

// Puts one table into the index; a second call with the same schema and name replaces the first.
// Only a column named "id" becomes a primary key. Keys are copied without looking up their target,
// so order_items can refer to products before that table is added.
void add_table(SchemaRagIndex& index, const std::string& schema, const std::string& name,
               const std::vector<std::string>& columns, const std::vector<ForeignKey>& keys = {}) {
  TableIndexEntry entry;
  entry.schema = schema;
  entry.name = name;
  entry.table_type = "BASE TABLE";
  for (const std::string& column : columns) {
    entry.columns.push_back(db::ColumnInfo{.name = column, .data_type = "int", .is_primary_key = column == "id"});
  }
  for (const ForeignKey& key : keys) {
    // The target must contain a dot. "public.customers" has it at position 6, which gives "public"
    // and "customers"; without one, npos + 1 wraps to 0 and both parts would be the whole text.
    const std::size_t dot = key.table.find('.');
    entry.foreign_keys.push_back(db::ForeignKeyInfo{.name = "fk_" + key.column,
                                                    .columns = {key.column},
                                                    .referenced_schema = key.table.substr(0, dot),
                                                    .referenced_table = key.table.substr(dot + 1),
                                                    .referenced_columns = {"id"}});
  }
  // The key keeps the spelling of schema and name. A qualified `PUBLIC.orders` is therefore
  // expected to find no table, while the unqualified `Orders` is still found.
  index.tables[schema + "." + name] = std::move(entry);
}

// customers <- orders <- order_items -> products; orders also names a
// referring customer; vip_orders -> vip_customers; t_a and t_d both reach
// t_b and t_c; regions stands alone; sales.orders shares a name.
const SchemaRagIndex& shop_index() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and all tests read the same index.
  static const SchemaRagIndex index = [] {
    SchemaRagIndex built;
    add_table(built, "public", "customers", {"id", "name", "email"});
    add_table(built, "public", "orders", {"id", "customer_id", "referrer_id", "total", "status"},
              {{"customer_id", "public.customers"}, {"referrer_id", "public.customers"}});
    add_table(built, "public", "order_items", {"id", "order_id", "product_id", "qty"},
              {{"order_id", "public.orders"}, {"product_id", "public.products"}});
    add_table(built, "public", "products", {"id", "name", "price"});
    add_table(built, "public", "vip_customers", {"id", "name"});
    // The column has the same name as the one in orders but points to vip_customers. This is what
    // lets the finding for a join of orders with vip_customers name vip_orders as the table to
    // use.
    add_table(built, "public", "vip_orders", {"id", "customer_id"}, {{"customer_id", "public.vip_customers"}});
    // No key leads to or from regions, so there is no path to suggest, and joining it to customers
    // by name gives no finding.
    add_table(built, "public", "regions", {"id", "name"});
    add_table(built, "public", "t_b", {"id"});
    add_table(built, "public", "t_c", {"id"});
    // Both t_a and t_d declare c_ref before b_ref, yet the path expected between them runs through
    // t_b. The choice between the two equally short paths must not follow the order of
    // declaration.
    add_table(built, "public", "t_a", {"id", "c_ref", "b_ref"}, {{"c_ref", "public.t_c"}, {"b_ref", "public.t_b"}});
    add_table(built, "public", "t_d", {"id", "c_ref", "b_ref"}, {{"c_ref", "public.t_c"}, {"b_ref", "public.t_b"}});
    // Only this orders table has an amount column. `SELECT amount FROM orders` must therefore
    // fail, which shows that the bare name is read as public.orders.
    add_table(built, "sales", "orders", {"id", "amount"});
    // Has to come after the last add_table, since the relations are worked out from the tables
    // present at this moment.
    built.graph = schema_index::infer_relations(built.tables);
    return built;
  }();
  return index;
}

// Returns the findings and checks on each call that the valid flag agrees with them. EXPECT is
// needed here: a fatal ASSERT can't be used in a function that returns a value.
std::vector<std::string> findings(std::string_view sql, std::string_view db_type) {
  const ValidateSqlResult result = validate_sql_against_index(shop_index(), sql, db_type);
  EXPECT_EQ(result.valid, result.errors.empty());
  return result.errors;
}

using Findings = std::vector<std::string>;

// The expected findings are compared in order and with repeats: a wrong column used twice is
// listed twice, and findings on missing tables come before those on joins.
struct Case {
  std::string_view sql{};
  Findings expected{};
};

// The two names are given as the query uses them, so `orders a JOIN customers b` is reported with
// 'a' and 'b', the left side first.
std::string no_columns(std::string_view left, std::string_view right) {
  return "Join mismatch: the ON between '" + std::string(left) + "' and '" + std::string(right) +
         "' compares no columns (ON 1=1 or similar), so every row of one is paired with every row of the other and "
         "any SUM/COUNT is multiplied by the whole table. Join them through the foreign-key path the schema "
         "declares, or do not join them at all.";
}

// Both keys from orders to customers are listed, as a join on either one passes, with its sides in
// any order. Aliases must keep their spelling: with `orders O`, a condition on `o.customer_id`
// still gives this finding.
const std::string kOrdersToCustomers =
    "Join column mismatch: 'public.orders' and 'public.customers' are related, but ON does not use a foreign-key "
    "pair. Expected one of: public.orders.customer_id = public.customers.id | public.orders.referrer_id = "
    "public.customers.id";

// Cases whose text every dialect reads alike.
TEST(ValidateSql, FindsTheSameTablesColumnsAndJoinsInEveryDialect) {
  // An unqualified column is reported only when the text names a single table. `SELECT nope FROM
  // orders` would give a finding, but adding `; SELECT 1 FROM customers` leaves two candidates and
  // gives none. Aliases carry over between statements too, so o.nope in a second statement is
  // looked up in the orders of the first.
  const Case cases[] = {
      // columns
      {"SELECT foo FROM orders WHERE foo > 1",
       {"Column 'foo' does not exist in table 'public.orders'", "Column 'foo' does not exist in table 'public.orders'"}},
      {"SELECT nope FROM orders o JOIN customers c ON o.customer_id = c.id", {}},
      {"SELECT x.nope FROM orders o", {"Column 'nope' does not exist in table 'public.orders'"}},
      {"SELECT total AS Amount FROM orders WHERE amount > 1 ORDER BY nope", {}},
      {"SELECT amount FROM orders", {"Column 'amount' does not exist in table 'public.orders'"}},
      {"SELECT amount FROM sales.orders", {}},
      {"SELECT public.orders.nope, o.* FROM public.orders o", {"Column 'nope' does not exist in table 'public.orders'"}},
      {"SELECT x.* FROM orders o", {}},
      {"SELECT c.nope, c.NAME FROM Customers c WHERE c.id IN (1, 2) AND c.email LIKE c.zzz",
       {"Column 'nope' does not exist in table 'public.customers'"}},
      // tables and CTEs
      {"SELECT * FROM PUBLIC.orders", {"Table 'PUBLIC.orders' does not exist in schema"}},
      {"SELECT id FROM Orders", {}},
      {"WITH t AS (SELECT id FROM orders) SELECT t.a FROM t", {}},
      {"WITH T AS (SELECT 1 AS a) SELECT * FROM t JOIN nope n ON 1 = 1",
       {"Table 'nope' does not exist in schema", no_columns("t", "n")}},
      {"SELECT * FROM ghost g, phantom", {"Table 'ghost' does not exist in schema", "Table 'phantom' does not exist in schema"}},
      // several statements share one collector
      {"SELECT id FROM orders o; SELECT o.nope FROM customers c", {"Column 'nope' does not exist in table 'public.orders'"}},
      {"SELECT nope FROM orders; SELECT 1 FROM customers", {}},
      {"CREATE TABLE whatever (a INT); DROP TABLE gone", {}},
      {"INSERT INTO orders (id) SELECT nope FROM customers", {}},
      {"INSERT INTO ghost SELECT 1", {"Table 'ghost' does not exist in schema"}},
      {"UPDATE orders SET status = 'x' WHERE nope = 1", {"Column 'nope' does not exist in table 'public.orders'"}},
      {"DELETE FROM orders WHERE nope = 1", {"Column 'nope' does not exist in table 'public.orders'"}},
      // joins that compare no columns
      {"SELECT * FROM orders a JOIN customers b ON 1=1", {no_columns("a", "b")}},
      {"SELECT * FROM orders a JOIN orders b ON TRUE", {no_columns("a", "b")}},
      {"SELECT * FROM ghost x JOIN phantom y ON 1 = 1",
       {"Table 'ghost' does not exist in schema", "Table 'phantom' does not exist in schema", no_columns("x", "y")}},
      {"SELECT * FROM orders a CROSS JOIN customers b", {}},
      {"SELECT * FROM orders o JOIN customers c ON o.total IS NOT NULL", {no_columns("o", "c")}},
      {"SELECT * FROM orders o JOIN customers c ON o.total > 0", {}},
      // foreign-key pairs
      {"SELECT * FROM orders o JOIN customers c ON o.customer_id = c.id", {}},
      {"SELECT * FROM orders o JOIN customers c ON c.id = o.customer_id", {}},
      {"SELECT * FROM customers c JOIN orders o ON o.referrer_id = c.id", {}},
      {"SELECT * FROM orders o JOIN customers c ON o.id = c.id", {kOrdersToCustomers}},
      {"SELECT * FROM orders o JOIN customers c ON o.customer_id > c.id", {}},
      {"SELECT * FROM orders O JOIN customers c ON o.customer_id = c.id", {kOrdersToCustomers}},
      {"SELECT * FROM orders o JOIN customers c USING (id)", {kOrdersToCustomers}},
      {"SELECT * FROM orders o NATURAL JOIN customers c", {}},
      {"SELECT * FROM customers c JOIN orders o ON o.customer_id = c.id JOIN order_items i ON c.id = i.order_id", {}},
      // not directly related
      {"SELECT * FROM order_items i JOIN customers c ON i.order_id = c.id",
       {"Join path error: 'public.order_items' and 'public.customers' are not directly related. Join through the FK "
        "path: public.order_items \xE2\x86\x92 public.orders \xE2\x86\x92 public.customers"}},
      {"SELECT * FROM customers c JOIN regions r ON c.name = r.name", {}},
      {"SELECT * FROM orders o JOIN vip_customers v ON o.customer_id = v.id",
       {"Join mismatch: public.orders.customer_id references public.customers, not public.vip_customers. The table "
        "whose customer_id points to public.vip_customers is public.vip_orders \xE2\x80\x94 join "
        "public.vip_customers.id = public.vip_orders.customer_id."}},
      {"SELECT * FROM t_a x JOIN t_d y ON x.id = y.id",
       {"Join path error: 'public.t_a' and 'public.t_d' are not directly related. Join through the FK path: "
        "public.t_a \xE2\x86\x92 public.t_b \xE2\x86\x92 public.t_d"}},
  };
  // One expected list serves the three dialects, so a difference between their parsers shows up as
  // a failure here.
  for (std::string_view db_type : {"postgresql", "mysql", "sqlite"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(db_type) + ": " + std::string(c.sql));
      EXPECT_EQ(findings(c.sql, db_type), c.expected);
    }
  }
}

struct DialectCase {
  // Matched by exact spelling: "mariadb" accepts `LIMIT 1, 2`, while "MariaDB" is read in a
  // dialect that stops at the comma.
  std::string_view db_type{};
  // Owns its text, because the case with 60 nested brackets is put together at run time and a view
  // of that temporary would dangle.
  std::string sql{};
  Findings expected{};
};

TEST(ValidateSql, ReadsEachEnginesTextInItsDialect) {
  const DialectCase cases[] = {
      {"postgresql", "   \n\t", {}},
      {"MariaDB", "", {}},
      {"postgresql", "SELECT a FROM orders WHERE",
       {"SQL parse error: sql parser error: Expected: an expression, found: EOF at Line: 1, Column: 27"}},
      {"mariadb", "SELECT id FROM orders LIMIT 1, 2", {}},
      {"MariaDB", "SELECT id FROM orders LIMIT 1, 2",
       {"SQL parse error: sql parser error: Expected: end of statement, found: , at Line: 1, Column: 30"}},
      {"mysql", "SELECT `nope` FROM `orders`", {"Column 'nope' does not exist in table 'public.orders'"}},
      {"sqlite", "SELECT [nope] FROM \"orders\"", {"Column 'nope' does not exist in table 'public.orders'"}},
      {"  postgresql", "\n\n  SELECT (", {"SQL parse error: sql parser error: Expected: an expression, found: EOF at "
                                           "Line: 1, Column: 9"}},
      {"sqlserver", "SELECT * FROM customers c OUTER APPLY (SELECT o.id FROM orders o WHERE o.customer_id = c.id) x",
       {no_columns("c", "x")}},
      {"oracle", "SELECT * FROM customers c CROSS APPLY (SELECT o.id FROM orders o WHERE o.customer_id = c.id) x", {}},
      {"postgresql", "SELECT " + std::string(60, '(') + "1" + std::string(60, ')'),
       {"SQL parse error: sql parser error: recursion limit exceeded"}},
      // A multi-table delete names FROM aliases, never tables.
      {"mysql", "DELETE o FROM orders o JOIN customers c ON o.customer_id = c.id WHERE c.name = 'x'", {}},
      {"mysql", "DELETE o, i.* FROM orders o JOIN order_items i ON i.order_id = o.id", {}},
      {"mysql", "DELETE FROM o USING orders AS o JOIN customers c ON o.customer_id = c.id", {}},
      {"mysql", "DELETE gone FROM orders o", {"Table 'gone' does not exist in schema"}},
      // PostgreSQL's UPDATE … FROM and DELETE … USING tables are known to
      // the WHERE condition.
      {"postgresql", "UPDATE orders o SET status = 'x' FROM customers c WHERE o.customer_id = c.id AND c.email = 'a'",
       {}},
      {"postgresql", "DELETE FROM orders o USING customers c WHERE o.customer_id = c.id AND c.nope = 1",
       {"Column 'nope' does not exist in table 'public.customers'"}},
      {"postgresql", "WITH gone AS (SELECT id FROM customers) DELETE FROM orders WHERE customer_id IN (SELECT id FROM gone)",
       {}},
  };
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(std::string(c.db_type) + ": " + std::string(c.sql));
    EXPECT_EQ(findings(c.sql, c.db_type), c.expected);
  }
}

// Operator chains nest as deep as they are long; a chain of 100,000 terms
// is walked to its far end, where each case puts a wrong column, and freed
// without a recursion that deep.
struct ChainCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string_view name{};
  // Left empty in the kinds shared by several dialects; chain_cases fills it in for each copy.
  std::string_view db_type{};
  std::string_view first{};
  std::string_view between{};
  std::string_view term{};
  std::string_view last{};
  // When set, the columns in the chain all exist and the one finding expected is
  // kOrdersToCustomers.
  bool join_finding = false;  // the join check's finding instead of the column's
};

// Joins first, then 100,000 times between and term, then last. For "Or" each round adds the 14
// characters of ` OR status = 1`, about 1.4 MB in all. Such operators group to the left, so the
// first operand lies deepest in the tree; the cases that put the wrong column there test the
// descent.
std::string chain(const ChainCase& c) {
  constexpr int kTerms = 100'000;
  std::string text(c.first);
  for (int i = 0; i < kTerms; ++i) {
    text += c.between;
    text += c.term;
  }
  text += c.last;
  return text;
}

// Gives 18 cases: five kinds in three dialects each, and three chains that run in one dialect
// only.
std::vector<ChainCase> chain_cases() {
  // The repeated terms name no table besides orders. In "Union" the middle part is `SELECT 1`
  // without a FROM, because a second table would make the unqualified nope ambiguous and its
  // finding would disappear.
  const ChainCase kinds[] = {
      {"Or", "", "SELECT id FROM orders WHERE nope = 1", " OR ", "status = 1", ""},
      {"And", "", "SELECT id FROM orders WHERE status = 1", " AND ", "total > 1", " AND nope = 1"},
      {"Plus", "", "SELECT nope", " + ", "total", " FROM orders"},
      {"Concatenation", "", "SELECT status", " || ", "status", " || nope FROM orders"},
      {"Union", "", "SELECT id FROM orders", " UNION ", "SELECT 1", " UNION SELECT nope FROM orders"},
  };
  std::vector<ChainCase> cases;
  for (const ChainCase& kind : kinds) {
    for (std::string_view db_type : {"postgresql", "mysql", "sqlite"}) {
      ChainCase c = kind;
      c.db_type = db_type;
      cases.push_back(c);
    }
  }
  cases.push_back({"Cast", "postgresql", "SELECT nope", "::", "text", " FROM orders"});
  // IS NULL follows its operand, so nothing stands between the terms: `nope IS NULL IS NULL` and
  // so on.
  cases.push_back({"IsNull", "sqlite", "SELECT nope", "", " IS NULL", " FROM orders"});
  // Both total and id exist, and no comparison is a foreign-key pair, so the whole chain must end
  // in one join finding and not one for each term.
  cases.push_back({"OrInOn", "mysql", "SELECT o.id FROM orders o JOIN customers c ON o.total = c.id", " OR ",
                   "o.total = c.id", "", true});
  return cases;
}

// Each chain is a test of its own, so if one overflows the stack, the last test name printed tells
// which.
class ValidateSqlChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ValidateSqlChains, AHundredThousandTermsAreReadToTheirFarEnd) {
  const Findings expected = GetParam().join_finding
                                ? Findings{kOrdersToCustomers}
                                : Findings{"Column 'nope' does not exist in table 'public.orders'"};
  // The chain is a temporary that lives until this statement ends. That is long enough, as
  // findings takes a view of it but returns strings of its own.
  EXPECT_EQ(findings(chain(GetParam()), GetParam().db_type), expected);
}

INSTANTIATE_TEST_SUITE_P(Chains, ValidateSqlChains, ::testing::ValuesIn(chain_cases()),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           // Gives names such as Or_mysql. Name and dialect together must be
                           // unique, since the same kind appears once for each dialect.
                           return std::string(info.param.name) + "_" + std::string(info.param.db_type);
                         });

TEST(ValidateSql, WritesItsResultWithValidFirst) {
  const ValidateSqlResult result = validate_sql_against_index(shop_index(), "SELECT nope FROM regions", "sqlite");
  // The braces fill the members in order, so this also fixes valid as the first member and errors
  // as the second.
  EXPECT_EQ(result, (ValidateSqlResult{false, {"Column 'nope' does not exist in table 'public.regions'"}}));
}

}  // namespace sql_validation_test
}  // namespace quorvel::ai
