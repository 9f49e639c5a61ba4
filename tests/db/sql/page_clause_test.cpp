/*
 * Runs filter and order clause texts through check_page_filter and check_page_order and compares
 * the outcome per engine. A table row carries the clause kind, the engine, the text and the
 * expected refusal; the loop picks the checker from the row and expects either no exception or a
 * core::AppError with exactly that display text. A second test looks at the value an accepted text
 * returns.
 */
#include "db/sql/page_clause.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "core/app_error.hpp"

namespace quorvel::db {
namespace {

enum class Clause { kFilter, kOrder };

struct Case {
  Clause clause = Clause::kFilter;
  EngineKind dialect = EngineKind::kPostgres;
  std::string_view text{};
  std::string_view refusal{};  // empty: accepted
};

// Order clauses are refused in the same "Filter clauses" wording: "id desc -- x" is an order row
// and expects this text.
constexpr std::string_view kComment = "Query error: Filter clauses cannot contain comments or statement separators";
constexpr std::string_view kParens = "Query error: Filter clauses must have balanced parentheses";
constexpr std::string_view kOpenQuote = "Query error: Filter clauses cannot end inside a quoted text";
constexpr std::string_view kOrderShape =
    "Query error: Order clauses must be a comma-separated list of expressions, each optionally followed by ASC or "
    "DESC and NULLS FIRST or NULLS LAST";

// The word is given in lower case, as the refusal shows it. It is copied into a std::string
// because a string and a string_view have no common + here.
std::string keyword(std::string_view word) {
  return "Query error: Filter clause contains forbidden keyword: " + std::string(word);
}

// Where a text breaks two rules, its row also pins which refusal wins. "1=1) union select (1"
// reports the parentheses, not the keyword, and "a limit 1" as an order reports limit, not the
// list shape.
TEST(PageClause, AcceptsAndRefusesClausesAsTheEngineReadsThem) {
  using namespace std::literals;
  using enum EngineKind;
  constexpr Clause F = Clause::kFilter;
  constexpr Clause O = Clause::kOrder;
  // Case holds views, so these strings are named locals that outlive the loop; a temporary built
  // inside the table could be gone before its row is read.
  const std::string kUnion = keyword("union");
  const std::string kDrop = keyword("drop");
  const std::string kLimit = keyword("limit");
  const std::string kDelete = keyword("delete");
  const std::string kInto = keyword("into");
  const std::string kOffset = keyword("offset");
  const std::string kFor = keyword("for");
  // The backslash rows turn on where a quote ends. In PostgreSQL '\' is a complete text, so the
  // semicolon after it is bare and refused, while E'\' goes on to the last quote and hides it. The
  // NUL row needs the sv suffix: a view made from a plain char pointer would stop at the NUL and
  // lose the closing quote.
  for (const Case& c : std::initializer_list<Case>{
           // accepted filters
           {F, kPostgres, "", ""},
           {F, kPostgres, "   ", ""},
           {F, kPostgres, "name like '%update%'", ""},
           {F, kPostgres, "note = 'drop me; -- not a comment'", ""},
           {F, kPostgres, "\"update\" = 1 and a in (select id from other)", ""},
           {F, kPostgres, "body = $$ a ; b $$", ""},
           {F, kPostgres, "a is distinct from b", ""},
           {F, kMySql, "`select` = 'it''s' or b = \"x\"", ""},
           {F, kSqlServer, "[order] = N'a;b' and [x]]y] = 2", ""},
           {F, kOracle, "text = q'[it's; -- fine]'", ""},
           {F, kSqlite, "[limit] = 1 and `union` = 2", ""},
           {F, kPostgres, "extract(year from d) = 2024", ""},
           // statement separators and comments, in every disguise
           {F, kPostgres, "a = 1; drop table t", kComment},
           {F, kPostgres, "a = 1 -- x", kComment},
           {F, kPostgres, "a = 1 /* x */", kComment},
           {F, kMySql, "a = 1 # x", kComment},
           {F, kMySql, "a = '\\'; drop table t; -- '", kComment},
           {F, kPostgres, "a = E'\\'; select 1; --'", ""},
           {F, kPostgres, "a = '\\'; select 1; --'", kComment},
           {F, kMySql, "a = \"\\\"\"; drop table t", kOpenQuote},
           // quotes and parentheses
           {F, kPostgres, "a = 'open", kOpenQuote},
           {F, kPostgres, "a = $t$ never closed", kOpenQuote},
           {F, kPostgres, "1=1) union select (1", kParens},
           {F, kPostgres, "(a = 1", kParens},
           // write and clause words, however they are spaced
           {F, kPostgres, "status = 'x' or 1=1 union select 1", kUnion},
           {F, kPostgres, "x = 1 or 1 in (select 1\nunion select 2)", kUnion},
           {F, kPostgres, "a=(drop)", kDrop},
           {F, kPostgres, "a = 1\tlimit 5", kLimit},
           {F, kPostgres, "a in (with d as (delete from t returning id) select id from d)", kDelete},
           {F, kSqlServer, "a = 1 for xml path", kFor},
           {F, kPostgres, "a = 1 into", kInto},
           {F, kPostgres, "a = '\0'"sv, "Query error: Filter clauses cannot contain NUL characters"},
           // order lists
           {O, kPostgres, "2 desc", ""},
           {O, kPostgres, "a asc nulls first, lower(b) desc, c nulls last", ""},
           {O, kMySql, "field(a, 'x,y'), `b` desc", ""},
           {O, kSqlServer, "[a] desc, b", ""},
           {O, kPostgres, "id desc -- x", kComment},
           {O, kPostgres, "a,", kOrderShape},
           {O, kPostgres, "desc", kOrderShape},
           {O, kPostgres, "a desc asc", kOrderShape},
           {O, kPostgres, "a nulls", kOrderShape},
           {O, kPostgres, "a limit 1", kLimit},
           {O, kSqlServer, "a offset 0 rows", kOffset},
           {O, kPostgres, "a) union (select 1", kParens},
       }) {
    SCOPED_TRACE(std::string(c.text));
    const auto check = [&] {
      return c.clause == Clause::kFilter ? check_page_filter(c.text, c.dialect) : check_page_order(c.text, c.dialect);
    };
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(check());
    } else {
      try {
        check();
        // Reached when the checker did not throw. The failure is not fatal, so the remaining rows
        // still run.
        ADD_FAILURE() << "accepted";
      } catch (const core::AppError& error) {
        EXPECT_EQ(error.display(), c.refusal);
      }
    }
  }
}

TEST(PageClause, ReturnsTheTrimmedText) {
  EXPECT_EQ(check_page_filter("  a = 1 \n", EngineKind::kSqlite), "a = 1");
  EXPECT_EQ(check_page_order("\t b desc ", EngineKind::kSqlite), "b desc");
  // A blank filter is accepted and comes back empty, not as its white space.
  EXPECT_EQ(check_page_filter(" \n ", EngineKind::kSqlite), "");
}

}  // namespace
}  // namespace quorvel::db
