// Queries: WITH, set operations, parenthesised queries, SELECT and its
// clauses, FROM items and joins.

#include "core/ascii_text.hpp"
#include "sql_parse/parser.hpp"

namespace quorvel::sql_parse {
namespace {

// UNION and EXCEPT bind alike; INTERSECT binds tighter.
int set_operator_precedence(const Token& token) {
  // Zero means "not a set operator", which ends the loop in continue_set_operations at any level.
  // The token must be a bare word, so a quoted identifier spelled "union" scores 0 and is never
  // read as an operator.
  if (token.kind != TokenKind::kWord) return 0;
  if (core::equals_ignoring_ascii_case(token.text, "UNION") || core::equals_ignoring_ascii_case(token.text, "EXCEPT")) {
    return 1;
  }
  if (core::equals_ignoring_ascii_case(token.text, "INTERSECT")) return 2;
  return 0;
}

// Any word other than UNION or EXCEPT comes back as kIntersect, so call this only after
// set_operator_precedence gave the token a nonzero result.
SetOperator set_operator_of(std::string_view word) {
  if (core::equals_ignoring_ascii_case(word, "UNION")) return SetOperator::kUnion;
  if (core::equals_ignoring_ascii_case(word, "EXCEPT")) return SetOperator::kExcept;
  return SetOperator::kIntersect;
}

}  // namespace

// Looks ahead without consuming. An opening bracket does not count as a start, which is why
// parse_parenthesised_factor has a second path for "((SELECT ...".
bool Parser::peek_query_start(std::size_t ahead) const {
  return peek_keyword("SELECT", ahead) || peek_keyword("WITH", ahead) || peek_keyword("VALUES", ahead) ||
         (postgres() && peek_keyword("TABLE", ahead));
}

// Precedence 0 lets the body take in every set operator that follows, so the tail read afterwards
// belongs to the whole combination and not to its last SELECT.
QueryPtr Parser::parse_query() {
  auto query = std::make_unique<Query>();
  if (peek_keyword("WITH")) query->with = parse_with_clause();
  query->body = parse_query_body(0);
  parse_query_tail();
  return query;
}

// Resumes a query whose first operand was already read by someone else, here
// parse_parenthesised_factor. If no set operator follows, "first" becomes the body unchanged and
// just the tail is read.
QueryPtr Parser::finish_query(QueryBody first) {
  auto query = std::make_unique<Query>();
  query->body = continue_set_operations(std::move(first), 0);
  parse_query_tail();
  return query;
}

// Each Cte keeps its name and query. RECURSIVE, the column names and the MATERIALIZED choice are
// read and dropped.
std::vector<Cte> Parser::parse_with_clause() {
  expect_keyword("WITH");
  accept_keyword("RECURSIVE");
  std::vector<Cte> ctes;
  do {
    Cte cte;
    cte.name = parse_name("a CTE name");
    if (peek_symbol("(")) parse_parenthesised_names();
    expect_keyword("AS");
    if (postgres()) {
      accept_keyword("NOT");
      accept_keyword("MATERIALIZED");
    }
    // The guard lives to the end of this loop pass, so it spans the brackets and the query in them
    // but not the next CTE.
    Nesting nesting(*this);
    expect_symbol("(");
    if (postgres() && peek_any_keyword({"INSERT", "UPDATE", "DELETE"})) {
      // A data-changing CTE: checked for syntax, nothing of it kept.
      parse_statement();
      // The placeholder body keeps cte.query non-null for data-changing CTEs too.
      cte.query = std::make_unique<Query>();
      cte.query->body = OtherQueryBody{};
    } else {
      cte.query = parse_query();
    }
    expect_symbol(")");
    ctes.push_back(std::move(cte));
  } while (accept_symbol(","));
  return ctes;
}

// Reads one operand, then any operators that bind tighter than the given precedence. Weaker or
// equal ones stay unread for the caller.
QueryBody Parser::parse_query_body(int precedence) {
  return continue_set_operations(parse_query_primary(), precedence);
}

// Precedence climbing. In "a UNION b INTERSECT c" the right side of UNION is read at level 1;
// INTERSECT scores 2, so b INTERSECT c becomes that right side. In "a EXCEPT b UNION c" the right
// side stops at UNION, since 1 <= 1, and the loop builds (a EXCEPT b) UNION c.
QueryBody Parser::continue_set_operations(QueryBody left, int precedence) {
  while (true) {
    const int next = set_operator_precedence(peek());
    // Equality must stop the loop: it makes operators of the same level group to the left, and at
    // level 0 it is what ends the loop on a token that is no operator.
    if (next <= precedence) return left;
    const SetOperator op = set_operator_of(advance().text);
    // The quantifier is dropped, so UNION and UNION ALL give the same tree.
    if (!accept_keyword("ALL")) accept_keyword("DISTINCT");
    auto operation = std::make_unique<SetOperation>();
    operation->op = op;
    operation->left = std::move(left);
    operation->right = parse_query_body(next);
    left = std::move(operation);
  }
}

// One operand of a set operation. WITH is not accepted here directly; an operand with its own WITH
// has to be bracketed, which leads back to parse_query.
QueryBody Parser::parse_query_primary() {
  if (peek_keyword("SELECT")) return parse_select();
  if (accept_keyword("VALUES")) {
    parse_values_rows();
    return OtherQueryBody{};
  }
  if (postgres() && accept_keyword("TABLE")) {
    accept_keyword("ONLY");
    parse_name_path("a table name");
    accept_symbol("*");
    return OtherQueryBody{};
  }
  if (peek_symbol("(")) {
    Nesting nesting(*this);
    advance();
    // A full parse_query, so an ORDER BY or LIMIT inside the brackets stays with the inner query,
    // while one after the closing bracket is left for the outer tail.
    QueryPtr inner = parse_query();
    expect_symbol(")");
    return inner;
  }
  fail_expected("SELECT, VALUES, or a subquery");
}

void Parser::parse_values_rows() {
  do {
    if (mysql()) accept_keyword("ROW");
    Nesting nesting(*this);
    expect_symbol("(");
    // Only MySQL may have an empty row, "()". Elsewhere parse_expr_list runs even when the bracket
    // closes at once.
    if (!(mysql() && peek_symbol(")"))) parse_expr_list();
    expect_symbol(")");
  } while (accept_symbol(","));
}

// ORDER BY, LIMIT, OFFSET, FETCH and the locking clauses, in the orders
// the dialects allow; nothing of them is kept.
void Parser::parse_query_tail() {
  if (accept_keywords({"ORDER", "BY"})) parse_order_by_list();
  bool limit_seen = false;
  bool offset_seen = false;
  while (true) {
    // The flags let LIMIT and OFFSET come in either order, but once each. A repeated one matches
    // no branch here, ends the loop and is left for the caller.
    if (!limit_seen && accept_keyword("LIMIT")) {
      limit_seen = true;
      if (!(postgres() && accept_keyword("ALL"))) parse_expr();
      // In "LIMIT 5, 10" the comma form already carries the offset, so it uses up offset_seen and
      // a later OFFSET is not taken.
      if (!postgres() && accept_symbol(",")) {
        parse_expr();
        offset_seen = true;
      }
    } else if (!offset_seen && accept_keyword("OFFSET")) {
      offset_seen = true;
      parse_expr();
      if (postgres() && !accept_keyword("ROW")) accept_keyword("ROWS");
    } else if (!sqlite() && accept_keyword("FETCH")) {
      if (!accept_keyword("FIRST")) expect_keyword("NEXT");
      // The count may be left out, as in "FETCH FIRST ROW ONLY". Checking for ROW first keeps that
      // word from being read as the count expression.
      if (!peek_any_keyword({"ROW", "ROWS"})) parse_expr();
      if (!accept_keyword("ROW")) expect_keyword("ROWS");
      if (!accept_keyword("ONLY")) {
        expect_keyword("WITH");
        expect_keyword("TIES");
      }
    } else {
      break;
    }
  }
  // The second word is checked before FOR is consumed, so a FOR that opens something else stays
  // unread. The loop accepts several clauses, such as "FOR UPDATE OF a FOR SHARE OF b".
  while (!sqlite() && peek_keyword("FOR") &&
         peek_any_keyword({"UPDATE", "SHARE", "NO", "KEY"}, 1)) {
    advance();
    // The pair covers FOR NO KEY UPDATE and the single KEY on the next line covers FOR KEY SHARE;
    // UPDATE or SHARE must still follow.
    accept_keywords({"NO", "KEY"});
    accept_keyword("KEY");
    if (!accept_keyword("UPDATE")) expect_keyword("SHARE");
    if (accept_keyword("OF")) {
      do {
        parse_name_path("a table name");
      } while (accept_symbol(","));
    }
    if (!accept_keyword("NOWAIT")) {
      if (accept_keyword("SKIP")) {
        expect_keyword("LOCKED");
      } else if (mysql() && accept_keyword("WAIT")) {
        parse_expr();
      }
    }
  }
  if (mysql() && accept_keywords({"LOCK", "IN", "SHARE", "MODE"})) return;
}

// Clauses are tried once each in a fixed order, so one that is out of place stays unread. Only the
// projection, FROM, WHERE and GROUP BY reach the Select; INTO, HAVING, WINDOW and the modifiers
// are parsed and dropped.
Select Parser::parse_select() {
  expect_keyword("SELECT");
  Select select;
  parse_select_modifiers();
  select.projection = parse_projection();
  if (accept_keyword("INTO")) {
    if (mysql()) {
      if (accept_keyword("OUTFILE") || accept_keyword("DUMPFILE")) {
        if (peek().kind != TokenKind::kString) fail_expected("a file name");
        advance();
        // FIELDS/LINES options: words and strings up to the next clause.
        while (peek().kind == TokenKind::kWord || peek().kind == TokenKind::kString) {
          // FROM is a word like the option words, so without this stop list the loop would swallow
          // the following clauses too.
          if (peek_any_keyword({"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION", "FOR", "LOCK"})) break;
          advance();
        }
      } else {
        do {
          if (peek().kind == TokenKind::kParameter) {
            advance();
          } else {
            parse_name("a variable");
          }
        } while (accept_symbol(","));
      }
    } else {
      if (!accept_keyword("TEMPORARY") && !accept_keyword("TEMP")) accept_keyword("UNLOGGED");
      accept_keyword("TABLE");
      parse_name_path("a table name");
    }
  }
  if (accept_keyword("FROM")) {
    // DUAL leaves select.from empty, so "SELECT 1 FROM DUAL" gives the same result as "SELECT 1".
    if (!(mysql() && accept_keyword("DUAL"))) select.from = parse_from_list();
  }
  if (accept_keyword("WHERE")) select.where = parse_expr();
  if (accept_keywords({"GROUP", "BY"})) {
    if (postgres() && !accept_keyword("ALL")) accept_keyword("DISTINCT");
    do {
      // The bracket must follow directly; otherwise ROLLUP or CUBE goes to parse_expr like any
      // other name. The contents are skipped, and the placeholder records that a grouping set
      // stood here.
      if (postgres() && (peek_any_keyword({"ROLLUP", "CUBE"}) && peek_symbol("(", 1))) {
        advance();
        skip_bracketed();
        select.group_by.push_back(std::make_unique<Expr>(OtherExpr{OtherExprKind::kGroupingSet}));
      } else if (postgres() && accept_keywords({"GROUPING", "SETS"})) {
        skip_bracketed();
        select.group_by.push_back(std::make_unique<Expr>(OtherExpr{OtherExprKind::kGroupingSet}));
      } else if (postgres() && peek_symbol("(") && peek_symbol(")", 1)) {
        advance();
        advance();
        select.group_by.push_back(std::make_unique<Expr>(OtherExpr{OtherExprKind::kGroupingSet}));
      } else {
        select.group_by.push_back(parse_expr());
        if (mysql() && !accept_keyword("ASC")) accept_keyword("DESC");
      }
    } while (accept_symbol(","));
    if (mysql()) accept_keywords({"WITH", "ROLLUP"});
  }
  if (accept_keyword("HAVING")) parse_expr();
  // All three tokens must fit "WINDOW name AS" before anything is consumed; otherwise the word is
  // left unread.
  if (peek_keyword("WINDOW") && peek_name(1) && peek_keyword("AS", 2)) {
    advance();
    do {
      parse_name("a window name");
      expect_keyword("AS");
      parse_window_spec_or_name();
    } while (accept_symbol(","));
  }
  return select;
}

// Nothing read here is kept. ALL returns at once, so no other modifier is looked for after it.
void Parser::parse_select_modifiers() {
  if (accept_keyword("ALL")) return;
  if (accept_keyword("DISTINCT")) {
    if (postgres() && accept_keyword("ON")) {
      Nesting nesting(*this);
      expect_symbol("(");
      parse_expr_list();
      expect_symbol(")");
    }
  }
  // Requiring a number or a bracket after TOP keeps a column of that name usable, as in "SELECT
  // top FROM t".
  if (postgres() && peek_keyword("TOP") && (peek(1).kind == TokenKind::kNumber || peek_symbol("(", 1))) {
    // SQL Server's TOP n [PERCENT] [WITH TIES], for its text read with
    // these rules.
    advance();
    if (peek_symbol("(")) {
      Nesting nesting(*this);
      advance();
      parse_expr();
      expect_symbol(")");
    } else {
      advance();
    }
    accept_keyword("PERCENT");
    accept_keywords({"WITH", "TIES"});
  }
  if (mysql()) {
    // The options may come in any order, and DISTINCT is listed so that it can also follow one of
    // them.
    while (peek_any_keyword({"DISTINCTROW", "HIGH_PRIORITY", "STRAIGHT_JOIN", "SQL_SMALL_RESULT", "SQL_BIG_RESULT",
                             "SQL_BUFFER_RESULT", "SQL_NO_CACHE", "SQL_CACHE", "SQL_CALC_FOUND_ROWS", "DISTINCT"})) {
      advance();
    }
  }
}

// The list can be empty only under PostgreSQL rules. The other dialects need at least one item.
std::vector<SelectItem> Parser::parse_projection() {
  // PostgreSQL allows an empty list: SELECT FROM t.
  if (postgres() && (at_statement_end() || peek_symbol(")") ||
                     peek_any_keyword({"FROM", "WHERE", "GROUP", "HAVING", "WINDOW", "ORDER", "LIMIT", "OFFSET",
                                       "FETCH", "FOR", "UNION", "EXCEPT", "INTERSECT", "INTO"}))) {
    return {};
  }
  std::vector<SelectItem> items;
  do {
    items.push_back(parse_select_item());
  } while (accept_symbol(","));
  return items;
}

// The qualified star is recognised by lookahead alone, so when it does not match, parse_expr still
// starts at the first name.
SelectItem Parser::parse_select_item() {
  if (accept_symbol("*")) return Wildcard{};
  // name(.name)*.* : a qualified star.
  auto is_name_token = [this](std::size_t ahead) {
    const TokenKind kind = peek(ahead).kind;
    return kind == TokenKind::kWord || kind == TokenKind::kQuotedIdentifier;
  };
  if (is_name_token(0)) {
    // Names sit at even offsets and dots at odd ones. For "s.t.*" ahead ends at 2, with the dot at
    // 3 and the star at 4. For "s.t.c" it ends at 4, no star follows, and nothing has been
    // consumed.
    std::size_t ahead = 0;
    while (peek_symbol(".", ahead + 1) && is_name_token(ahead + 2)) ahead += 2;
    if (peek_symbol(".", ahead + 1) && peek_symbol("*", ahead + 2)) {
      QualifiedWildcard wildcard;
      for (std::size_t i = 0; i <= ahead; i += 2) wildcard.qualifier.push_back(peek(i).text);
      // Consumes ahead + 1 tokens of the name path plus the dot and the star: 5 for "s.t.*". The
      // qualifier is collected first because peek(i) counts from the current token.
      for (std::size_t i = 0; i < ahead + 3; ++i) advance();
      return wildcard;
    }
  }
  ExprItem item;
  item.expr = parse_expr();
  item.alias = parse_optional_alias();
  return item;
}

std::vector<TableWithJoins> Parser::parse_from_list() {
  std::vector<TableWithJoins> items;
  do {
    items.push_back(parse_table_with_joins());
  } while (accept_symbol(","));
  return items;
}

// Joins form a flat list in source order, each applying to everything before it. The list ends
// when parse_join returns nullopt.
TableWithJoins Parser::parse_table_with_joins() {
  TableWithJoins item;
  item.relation = parse_table_factor();
  while (auto join = parse_join()) item.joins.push_back(std::move(*join));
  return item;
}

// Returns nullopt, with nothing consumed, when no join starts here. Once a join word has been
// taken, an incomplete join is an error.
std::optional<Join> Parser::parse_join() {
  Join join;
  bool natural = false;
  // This default holds for inner joins: MySQL and SQLite may omit ON or USING, PostgreSQL may not.
  // The outer join branches narrow it to SQLite.
  bool constraint_optional = !postgres();
  if (accept_keyword("NATURAL")) natural = true;
  // APPLY is tested before the plain CROSS branch, which would consume CROSS and then insist on
  // JOIN.
  if (!natural && postgres() && peek_keyword("CROSS") && peek_keyword("APPLY", 1)) {
    advance();
    advance();
    join.kind = JoinKind::kCrossApply;
  } else if (!natural && postgres() && peek_keyword("OUTER") && peek_keyword("APPLY", 1)) {
    advance();
    advance();
    join.kind = JoinKind::kOuterApply;
  } else if (!natural && accept_keyword("CROSS")) {
    expect_keyword("JOIN");
    join.kind = JoinKind::kCross;
  } else if (accept_keyword("INNER")) {
    // This branch leaves join.kind at the value Join starts with.
    expect_keyword("JOIN");
  } else if (accept_keyword("LEFT")) {
    accept_keyword("OUTER");
    expect_keyword("JOIN");
    join.kind = JoinKind::kLeft;
    constraint_optional = sqlite();
  } else if (accept_keyword("RIGHT")) {
    accept_keyword("OUTER");
    expect_keyword("JOIN");
    join.kind = JoinKind::kRight;
    constraint_optional = sqlite();
  } else if (!mysql() && accept_keyword("FULL")) {
    accept_keyword("OUTER");
    expect_keyword("JOIN");
    join.kind = JoinKind::kFull;
    constraint_optional = sqlite();
  } else if (accept_keyword("JOIN") || (mysql() && !natural && accept_keyword("STRAIGHT_JOIN"))) {
    join.kind = JoinKind::kInner;
  } else {
    // NATURAL is already consumed, so returning nullopt would lose it silently. "NATURAL CROSS
    // JOIN" also ends up here.
    if (natural) fail_expected("JOIN");
    return std::nullopt;
  }
  join.relation = parse_table_factor();
  join.constraint = parse_join_constraint(join.kind, natural, constraint_optional);
  return join;
}

// The order of the checks matters: natural joins, APPLY and PostgreSQL's CROSS JOIN return before
// ON is looked at, so an ON after them is left unread. MySQL and SQLite may give a CROSS JOIN a
// condition but need not.
JoinConstraint Parser::parse_join_constraint(JoinKind kind, bool natural, bool constraint_optional) {
  if (natural) return NaturalConstraint{};
  if (kind == JoinKind::kCrossApply || kind == JoinKind::kOuterApply) return std::monostate{};
  if (kind == JoinKind::kCross && postgres()) return std::monostate{};
  if (accept_keyword("ON")) return OnConstraint{parse_expr()};
  if (peek_keyword("USING")) {
    advance();
    UsingConstraint columns{parse_parenthesised_names()};
    if (postgres() && accept_keyword("AS")) parse_name("an alias");
    return columns;
  }
  if (kind == JoinKind::kCross || constraint_optional) return std::monostate{};
  fail_expected("ON or USING");
}

// Tells the forms apart in order: a bracket, ONLY, then a name, which is a function call if a
// bracket follows and a table otherwise. LATERAL is checked but not recorded in the result.
TableFactor Parser::parse_table_factor() {
  const bool lateral = !sqlite() && accept_keyword("LATERAL");
  if (peek_symbol("(")) return parse_parenthesised_factor();
  if (lateral && !peek_name()) fail_expected("a subquery or a function");
  if (postgres() && accept_keyword("ONLY")) {
    if (peek_symbol("(")) {
      Nesting nesting(*this);
      advance();
      TableRef table{parse_name_path("a table name"), {}};
      expect_symbol(")");
      table.alias = parse_optional_alias();
      return table;
    }
  }
  NamePath name = parse_name_path("a table name");
  if (peek_symbol("(")) {
    // A table function: its arguments are checked, nothing is kept.
    parse_function_call(std::move(name));
    if (postgres()) accept_keywords({"WITH", "ORDINALITY"});
    // The bracketed list after the alias is skipped as a whole because it can hold column types as
    // well as names, as in "AS t(a int, b text)".
    if (parse_optional_alias() && peek_symbol("(")) skip_bracketed();
    return OtherRelation{};
  }
  if (postgres()) accept_symbol("*");
  if (mysql() && peek_keyword("PARTITION") && peek_symbol("(", 1)) {
    advance();
    parse_parenthesised_names();
  }
  TableRef table{std::move(name), parse_optional_alias()};
  // Column aliases count only after a table alias. They are checked and dropped.
  if (table.alias && peek_symbol("(") && !sqlite()) parse_parenthesised_names();
  parse_table_hints();
  return table;
}

// MySQL's index hints, SQLite's INDEXED BY, PostgreSQL's TABLESAMPLE.
void Parser::parse_table_hints() {
  if (mysql()) {
    // Both words must match before either is consumed. The loop allows several hints in a row on
    // one table.
    while (peek_any_keyword({"USE", "FORCE", "IGNORE"}) && peek_any_keyword({"INDEX", "KEY"}, 1)) {
      advance();
      advance();
      if (accept_keyword("FOR")) {
        if (!accept_keyword("JOIN")) {
          if (!accept_keyword("ORDER")) expect_keyword("GROUP");
          expect_keyword("BY");
        }
      }
      Nesting nesting(*this);
      expect_symbol("(");
      // Index names may be reserved words (PRIMARY).
      if (!peek_symbol(")")) {
        do {
          if (peek().kind != TokenKind::kWord && peek().kind != TokenKind::kQuotedIdentifier) {
            fail_expected("an index name");
          }
          advance();
        } while (accept_symbol(","));
      }
      expect_symbol(")");
    }
  } else if (sqlite()) {
    if (accept_keywords({"INDEXED", "BY"})) {
      parse_name("an index name");
    } else {
      accept_keywords({"NOT", "INDEXED"});
    }
  } else if (accept_keyword("TABLESAMPLE")) {
    parse_name("a sampling method");
    {
      // The block ends this guard before the one for REPEATABLE begins, as the two bracket pairs
      // stand side by side and are not nested.
      Nesting nesting(*this);
      expect_symbol("(");
      parse_expr_list();
      expect_symbol(")");
    }
    if (accept_keyword("REPEATABLE")) {
      Nesting nesting(*this);
      expect_symbol("(");
      parse_expr();
      expect_symbol(")");
    }
  }
}

// "(" in FROM: a derived table, a parenthesised join, or (MySQL, SQLite) a
// table in parentheses. "((SELECT 1) UNION (SELECT 2)) AS t" is read
// without going back: the inner "(SELECT 1)" is read as a derived table,
// and a set operator after it turns it into the first operand of a query.
TableFactor Parser::parse_parenthesised_factor() {
  Nesting nesting(*this);
  expect_symbol("(");
  if (peek_query_start()) {
    DerivedTable derived{parse_query(), {}};
    expect_symbol(")");
    derived.alias = parse_optional_alias();
    if (derived.alias && peek_symbol("(")) parse_parenthesised_names();
    return derived;
  }
  TableWithJoins inner;
  inner.relation = parse_table_factor();
  // For "((SELECT 1) UNION (SELECT 2)) AS t" the recursive call returns the first SELECT as a
  // DerivedTable, and UNION then sends its query to finish_query. An aliased one is a real table
  // and never continues as an operand. This needs parse_optional_alias to leave these keywords
  // unread, or UNION would become the alias.
  if (auto* derived = std::get_if<DerivedTable>(&inner.relation);
      derived != nullptr && !derived->alias &&
      peek_any_keyword({"UNION", "EXCEPT", "INTERSECT", "ORDER", "LIMIT", "OFFSET", "FETCH"})) {
    DerivedTable whole{finish_query(QueryBody{std::move(derived->query)}), {}};
    expect_symbol(")");
    whole.alias = parse_optional_alias();
    if (whole.alias && peek_symbol("(")) parse_parenthesised_names();
    return whole;
  }
  while (auto join = parse_join()) inner.joins.push_back(std::move(*join));
  // PostgreSQL allows extra parentheses only around a join or a subquery.
  if (postgres() && inner.joins.empty() && !std::holds_alternative<DerivedTable>(inner.relation) &&
      !std::holds_alternative<NestedJoin>(inner.relation)) {
    fail_expected("JOIN");
  }
  expect_symbol(")");
  std::optional<std::string> alias = parse_optional_alias();
  if (inner.joins.empty()) {
    // Extra parentheses around one relation: ((SELECT 1)) AS t, ((a JOIN b
    // ON …)).
    if (auto* derived = std::get_if<DerivedTable>(&inner.relation)) {
      if (alias) {
        // A derived table holds one alias, so "((SELECT 1) AS a) AS b" is rejected here, while
        // "((SELECT 1)) AS t" puts t on the inner table.
        if (derived->alias) fail_expected("JOIN");
        derived->alias = std::move(alias);
      }
      // The move is needed because a member of a local is not moved implicitly on return, and the
      // relation owns its query through a unique pointer.
      return std::move(inner.relation);
    }
    // Extra brackets around a join collapse into the inner NestedJoin. With an alias outside, the
    // wrapper stays, so an alias on the inner join is not overwritten.
    if (std::holds_alternative<NestedJoin>(inner.relation) && !alias) return std::move(inner.relation);
  }
  // The joins list may be empty here: "(t)" in MySQL or SQLite becomes a NestedJoin around a
  // single table, so code that reads the tree must not count on a join being present.
  return NestedJoin{std::make_unique<TableWithJoins>(std::move(inner)), std::move(alias)};
}

}  // namespace quorvel::sql_parse
