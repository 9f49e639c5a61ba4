// The parser's trees per dialect, its error texts with their positions,
// and its nesting limit.

#include <gtest/gtest.h>

#include <string>

#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_parser.hpp"
#include "support/sql_tree_text.hpp"

namespace quorvel::sql_parse {
namespace sql_parser_test {

using testing::tree_text;

std::string parsed(std::string_view sql, SqlDialect dialect) { return tree_text(parse_sql(sql, dialect)); }

// The parser's message, or "" when the text parses.
std::string parse_failure(std::string_view sql, SqlDialect dialect) {
  try {
    parse_sql(sql, dialect);
  } catch (const SqlParseError& error) {
    // Copies the text into the returned string while the handler still runs, since what() points
    // into an exception that is gone afterwards. An exception of another type is not caught and
    // fails the calling test.
    return error.what();
  }
  return "";
}

// One text and the rendering expected of its whole result, several statements being joined by ";
// ". The views point at string literals, which last for the whole program.
struct TreeCase {
  SqlDialect dialect = SqlDialect::kPostgres;
  std::string_view sql{};
  std::string_view tree{};
};

constexpr SqlDialect kPg = SqlDialect::kPostgres;
constexpr SqlDialect kMy = SqlDialect::kMysql;
constexpr SqlDialect kLite = SqlDialect::kSqlite;

// Angle brackets give the kind of an expression whose operands are left out, as in <like>.
// Arithmetic and concatenation come out as a bare op, so a + b * c gives (op a (op b c)): the
// grouping is checked, the operator itself is not. Clauses such as ORDER BY, LIMIT, RETURNING, ON
// CONFLICT and SET lists leave no trace in the expected text, so for these a case proves
// acceptance only.
TEST(ParseSql, BuildsTheTreesTheNameWalkReads) {
  // Some words depend on the dialect. After a table, full is a join word in PostgreSQL but an
  // alias in MySQL, giving t(a as full); || concatenates in PostgreSQL but is OR in MySQL, where
  // && binds tighter; double quotes hold a string in MySQL and a name in SQLite. Set operations
  // group by precedence: 1 UNION 2 INTERSECT 3 EXCEPT 4 becomes except(union(1, intersect(2, 3)),
  // 4), as INTERSECT binds tighter and the other two go left to right. An empty statement between
  // semicolons yields no tree.
  const TreeCase cases[] = {
      {kPg, "SELECT a, t.b AS x, *, s.t.* FROM s.orders o JOIN customers AS c ON o.cid = c.id "
            "WHERE a IS NOT NULL GROUP BY a, 2",
       "select([a, t.b as x, *, s.t.*] from [t(s.orders as o) inner t(customers as c) on (= o.cid c.id)] "
       "where (isnull a) group [a <literal>])"},
      {kPg, "WITH t AS (SELECT 1), u (k) AS (SELECT 2) SELECT x FROM t UNION ALL (SELECT y FROM u) ORDER BY 1 LIMIT 2",
       "with[t=select([<literal>]), u=select([<literal>])] union(select([x] from [t(t)]), (select([y] from "
       "[t(u)])))"},
      {kPg, "SELECT 1 UNION SELECT 2 INTERSECT SELECT 3 EXCEPT SELECT 4",
       "except(union(select([<literal>]), intersect(select([<literal>]), select([<literal>]))), "
       "select([<literal>]))"},
      {kPg, "SELECT * FROM ((SELECT a FROM x) UNION (SELECT b FROM y)) AS d, (SELECT 1) e",
       "select([*] from [derived(union((select([a] from [t(x)])), (select([b] from [t(y)]))) as d), "
       "derived(select([<literal>]) as e)])"},
      {kPg, "SELECT * FROM (a JOIN b USING (id, k)) AS j NATURAL LEFT JOIN c CROSS JOIN d RIGHT OUTER JOIN e ON TRUE "
            "FULL JOIN f ON e.x = f.x",
       "select([*] from [nested(t(a) inner t(b) using(id,k) as j) left t(c) natural cross t(d) right t(e) on "
       "<literal> full t(f) on (= e.x f.x)])"},
      {kPg, "SELECT * FROM ((a JOIN b ON a.x = b.x))",
       "select([*] from [nested(t(a) inner t(b) on (= a.x b.x))])"},
      {kPg, "SELECT * FROM a CROSS APPLY (SELECT 1) x OUTER APPLY f(a.id) AS y, LATERAL unnest(a.z) u, "
            "generate_series(1, 3) WITH ORDINALITY g(n, i)",
       "select([*] from [t(a) cross-apply derived(select([<literal>]) as x) outer-apply other-relation, "
       "other-relation, other-relation])"},
      {kPg, "SELECT a LIKE b, a NOT ILIKE b, a IS DISTINCT FROM b, a IN (SELECT 1), a = ANY(b), a IS TRUE, "
            "EXTRACT(YEAR FROM d), SUBSTRING(s FROM 1 FOR 2), TRIM(BOTH 'x' FROM s), POSITION('a' IN s), "
            "CEIL(x), FLOOR(y), d AT TIME ZONE 'UTC', s COLLATE \"C\", x[1], ARRAY[1, 2], (a, b), DATE '2020-01-01', "
            "INTERVAL '1 day', $1, OVERLAY(s PLACING 'x' FROM 2)",
       "select([<like>, <like>, <is-distinct-from>, (in a select([<literal>])), <any-all>, <is-boolean>, <extract>, "
       "<substring>, <trim>, <position>, <ceil-floor>, <ceil-floor>, <at-time-zone>, <collate>, <subscript>, "
       "<array>, <tuple>, <typed-literal>, <interval>, <parameter>, <overlay>])"},
      {kPg, "SELECT x::int, CAST(y AS double precision), f(a, b => 1), count(*), count(DISTINCT t.c) FILTER "
            "(WHERE t.d > 0) OVER (PARTITION BY e ORDER BY f ROWS BETWEEN 1 PRECEDING AND CURRENT ROW), "
            "CASE WHEN a THEN b ELSE c END, CASE k WHEN 1 THEN 2 END, EXISTS (SELECT 1), (SELECT 2), "
            "a BETWEEN 1 AND 2 AND NOT b, a IN (1, 2), (a), -a, a IS NULL, a NOTNULL, CURRENT_DATE, "
            "a || b, a + b * c",
       "select([(cast x), (cast y), f(a named:<literal>), count(*), count(t.c), (case when a then b else c), "
       "(case k when <literal> then <literal>), (exists select([<literal>])), (subquery select([<literal>])), "
       "(and (between a <literal> <literal>) (unary b)), (in a [<literal> <literal>]), (nested a), (unary a), "
       "(isnull a), (isnull a), CURRENT_DATE(), (op a b), (op a (op b c))])"},
      {kPg, "SELECT a FROM t WHERE a.x = b.y OR (c.z = d.w AND e = 1)",
       "select([a] from [t(t)] where (or (= a.x b.y) (nested (and (= c.z d.w) (= e <literal>)))))"},
      {kPg, "SELECT 'a'\n'b' AS s, e'x\\'y' FROM t",
       "select([<literal> as s, <literal>] from [t(t)])"},
      {kPg, "SELECT $$a;'b$$, $q$x$$y$q$ FROM t", "select([<literal>, <literal>] from [t(t)])"},
      {kPg, "SELECT FROM t", "select([] from [t(t)])"},
      {kPg, "SELECT TOP 5 a FROM t", "select([a] from [t(t)])"},
      {kPg, "INSERT INTO s.t AS x (a, b) SELECT a, b FROM u ON CONFLICT (a) DO UPDATE SET b = 1 RETURNING *",
       "insert(s.t as x select([a, b] from [t(u)]))"},
      {kPg, "INSERT INTO t VALUES (1, 'a'), (2, 'b')", "insert(t values)"},
      {kPg, "INSERT INTO t DEFAULT VALUES", "insert(t -)"},
      {kPg, "WITH n AS (SELECT 1) INSERT INTO t SELECT * FROM n",
       "with[n=select([<literal>])] insert(t select([*] from [t(n)]))"},
      {kPg, "UPDATE t AS x SET a = 1, (b, c) = (2, 3) FROM u WHERE x.id = u.id RETURNING a",
       "update([t(t as x)] from [t(u)] where (= x.id u.id))"},
      {kPg, "DELETE FROM t USING u, v WHERE t.a = u.a", "delete([t(t), t(u), t(v)] where (= t.a u.a))"},
      {kMy, "DELETE o, i.* FROM orders o JOIN items i ON o.id = i.oid WHERE o.x = 1",
       "delete(targets[o i] [t(orders as o) inner t(items as i) on (= o.id i.oid)] where (= o.x <literal>))"},
      {kMy, "DELETE FROM o USING orders AS o STRAIGHT_JOIN x ON o.k = x.k",
       "delete(targets[o] [t(orders as o) inner t(x) on (= o.k x.k)])"},
      {kMy, "DELETE LOW_PRIORITY FROM t WHERE a = 1 ORDER BY b LIMIT 3",
       "delete([t(t)] where (= a <literal>))"},
      {kMy, "UPDATE a JOIN b ON a.id = b.id, c SET a.x = b.y WHERE c.z = 1",
       "update([t(a) inner t(b) on (= a.id b.id), t(c)] where (= c.z <literal>))"},
      {kMy, "SELECT `a b`, \"text\", 1abc FROM t LIMIT 1, 2", "select([a b, <literal>, 1abc] from [t(t)])"},
      {kMy, "SELECT * FROM a full JOIN b # comment\n WHERE a.x = 1 || a.y = 2 && b.z <=> 3",
       "select([*] from [t(a as full) inner t(b)] where (or (= a.x <literal>) (and (= a.y <literal>) (op b.z "
       "<literal>))))"},
      {kMy, "SELECT @v := 1, @@session.sql_mode, MATCH (a, b) AGAINST ('x' IN BOOLEAN MODE), CONVERT(x, CHAR), "
            "CONVERT(y USING utf8mb4), INTERVAL 1 DAY, x REGEXP 'a', IF(a, b, c), a DIV b FROM DUAL",
       "select([<assignment>, <parameter>, <match-against>, <convert>, <convert>, <interval>, <like>, IF(a b c), "
       "(op a b)])"},
      {kMy, "INSERT IGNORE t SET a = 1 ON DUPLICATE KEY UPDATE a = VALUES(a)", "insert(t -)"},
      {kMy, "REPLACE INTO t (a) VALUES (1)", "insert(t values)"},
      {kLite, "SELECT [a b], `c`, \"d\" FROM t WHERE x IN t2 AND y NOT NULL AND z == 1 AND w IS v",
       "select([a b, c, d] from [t(t)] where (and (and (and <in-table> (isnull y)) (= z <literal>)) (op w v)))"},
      {kLite, "SELECT * FROM (t) AS x LEFT JOIN u LIMIT 2, 3", "select([*] from [nested(t(t) as x) left t(u)])"},
      {kLite, "INSERT OR REPLACE INTO t SELECT * FROM u ON CONFLICT DO NOTHING",
       "insert(t select([*] from [t(u)]))"},
      {kPg, "CREATE TABLE s.t (id serial PRIMARY KEY, a varchar(10) NOT NULL DEFAULT 'x', b int REFERENCES u (id) "
            "ON DELETE CASCADE, CONSTRAINT c CHECK (a <> ''), UNIQUE (a, b))",
       "other"},
      {kPg, "GRANT SELECT, UPDATE (a) ON TABLE t TO bob WITH GRANT OPTION; SET search_path TO a, public; "
            "SHOW work_mem; BEGIN; COMMIT; DROP TABLE IF EXISTS a, b CASCADE",
       "other; other; other; other; other; other"},
      {kPg, "SELECT 1; ; SELECT 2;", "select([<literal>]); select([<literal>])"},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // The parse error is caught per case, because an exception leaving the loop would end the test
    // and hide the results of the texts after it.
    try {
      EXPECT_EQ(parsed(c.sql, c.dialect), c.tree);
    } catch (const SqlParseError& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

// The message is the complete error text, so a change of wording, token or position shows up here.
// An accepted text would give "" and fail too.
struct FailureCase {
  SqlDialect dialect = SqlDialect::kPostgres;
  std::string_view sql{};
  std::string_view message{};
};

// Lines and columns start at 1, and a text that ends too soon is reported one place past its last
// character: SELECT * FROM has 13 characters, so EOF is at column 14. Columns count characters and
// not bytes: the last case has 27 characters in 29 bytes and reports column 28.
TEST(ParseSql, RefusesTextWithTheOffendingTokenAndItsPosition) {
  // The dialect decides some refusals. LIMIT 1, 2 stops at the comma in PostgreSQL, though MySQL
  // takes it, and a plain JOIN without ON or USING is refused in PostgreSQL, whereas MySQL takes
  // it and refuses the LEFT JOIN. 'a' 'b' on one line is an error, while the tree cases join such
  // a pair across a line break. In SELECT a b c the b is read as an alias, so the error falls on
  // c.
  const FailureCase cases[] = {
      {kPg, "SELECT * FROM", "sql parser error: Expected: a table name, found: EOF at Line: 1, Column: 14"},
      {kPg, "SELECT a\nFROM t\nWHERE (a", "sql parser error: Expected: ), found: EOF at Line: 3, Column: 9"},
      {kPg, "SELECT a FROM t WHERE", "sql parser error: Expected: an expression, found: EOF at Line: 1, Column: 22"},
      {kPg, "SELECT * FROM a JOIN b WHERE x",
       "sql parser error: Expected: ON or USING, found: WHERE at Line: 1, Column: 24"},
      {kPg, "SELECT a b c FROM t", "sql parser error: Expected: end of statement, found: c at Line: 1, Column: 12"},
      {kPg, "SELECT * FROM t LIMIT 1, 2", "sql parser error: Expected: end of statement, found: , at Line: 1, Column: 24"},
      {kPg, "SELECT * FROM (t)", "sql parser error: Expected: JOIN, found: ) at Line: 1, Column: 17"},
      {kPg, "SELECT 'a' 'b'", "sql parser error: Expected: end of statement, found: 'b' at Line: 1, Column: 12"},
      {kPg, "FROBNICATE t", "sql parser error: Expected: a statement, found: FROBNICATE at Line: 1, Column: 1"},
      {kMy, "SELECT * FROM a LEFT JOIN b", "sql parser error: Expected: ON or USING, found: EOF at Line: 1, Column: 28"},
      {kMy, "SELECT key FROM t", "sql parser error: Expected: an expression, found: key at Line: 1, Column: 8"},
      {kLite, "SELECT * FROM t WHERE a ! b", "sql parser error: Unexpected character '!' at Line: 1, Column: 25"},
      {kPg, "SELECT é FROM t WHERE ü = (", "sql parser error: Expected: an expression, found: EOF at Line: 1, Column: 28"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(parse_failure(c.sql, c.dialect), c.message);
  }
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Texts nested `depth` levels deep, one level per repetition.
std::string nested_text(std::string_view shape, int depth) {
  // Depth 2 gives SELECT ((1)). The closing half repeats as often as the opening one, so the text
  // is well formed and can only be refused for its depth.
  if (shape == "parentheses") return "SELECT " + repeated("(", depth) + "1" + repeated(")", depth);
  // Depth 2 gives SELECT * FROM (SELECT * FROM (SELECT * FROM t) d) d; each level closes with its
  // own alias d.
  if (shape == "subqueries") return "SELECT * FROM " + repeated("(SELECT * FROM ", depth) + "t" + repeated(") d", depth);
  if (shape == "calls") return "SELECT " + repeated("abs(", depth) + "1" + repeated(")", depth);
  if (shape == "not") return "SELECT " + repeated("NOT ", depth) + "TRUE";
  // The nesting sits in the WHEN condition: depth 2 gives CASE WHEN CASE WHEN a THEN 1 END THEN 1
  // END.
  if (shape == "case") return "SELECT " + repeated("CASE WHEN ", depth) + "a" + repeated(" THEN 1 END", depth);
  // Each level is the right side of the join around it, so depth 2 gives (a JOIN (a JOIN b ON
  // TRUE) ON TRUE).
  if (shape == "joins") return "SELECT * FROM " + repeated("(a JOIN ", depth) + "b" + repeated(" ON TRUE)", depth);
  if (shape == "in lists") return "SELECT 1 WHERE " + repeated("a IN (", depth) + "1" + repeated(")", depth);
  // Takes a shape not named above, which the caller uses for "arrays": depth 2 gives ARRAY[[1]]. A
  // new shape needs its own branch before this line.
  return "SELECT ARRAY" + repeated("[", depth) + "1" + repeated("]", depth);
}

// Checks both sides of kMaxNestingDepth for each shape, since the shapes descend through different
// grammar. A shape that counted two levels per repetition would fail the first check, and one that
// counted none would let the deeper text through and fail the second. The limit's message carries
// no position.
TEST(ParseSql, FollowsFiftyLevelsOfNestingAndRefusesTheFiftyFirst) {
  for (const char* shape : {"parentheses", "subqueries", "calls", "not", "case", "joins", "in lists", "arrays"}) {
    SCOPED_TRACE(shape);
    EXPECT_EQ(parse_failure(nested_text(shape, kMaxNestingDepth), SqlDialect::kPostgres), "");
    EXPECT_EQ(parse_failure(nested_text(shape, kMaxNestingDepth + 1), SqlDialect::kPostgres),
              "sql parser error: recursion limit exceeded");
  }
}

// Covers depths where recursion without a limit could exhaust the stack and take the test process
// down. The texts that never close must still fail on depth and not on the missing parenthesis,
// which shows that the parser gives up on the way down, before it meets the end.
TEST(ParseSql, EndsAHundredThousandLevelTextAtTheLimit) {
  for (SqlDialect dialect : {kPg, kMy, kLite}) {
    // The space in "- " matters: in PostgreSQL and SQLite "--" would start a comment and leave no
    // nesting at all. The CREATE TABLE text puts its parentheses in a CHECK, so definitions are
    // held to the limit as well as queries.
    for (const std::string& text : {"SELECT " + repeated("(", 100000) + "1" + repeated(")", 100000),
                                    "SELECT " + repeated("(", 100000), "SELECT " + repeated("- ", 100000) + "1",
                                    "CREATE TABLE t (a int CHECK " + repeated("(", 100000)}) {
      EXPECT_EQ(parse_failure(text, dialect), "sql parser error: recursion limit exceeded");
    }
  }
}

}  // namespace sql_parser_test
}  // namespace quorvel::sql_parse
