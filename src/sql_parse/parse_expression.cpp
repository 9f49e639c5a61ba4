// Expressions: prefix forms (names, calls, literals, CASE, parentheses and
// the functions with their own syntax), then infix and postfix operators by
// precedence climbing.

#include <algorithm>
#include <array>

#include "core/ascii_text.hpp"
#include "sql_parse/parser.hpp"
#include "sql_parse/sql_keywords.hpp"

namespace quorvel::sql_parse {
namespace {

// Reads one expression from the shared token position and builds its tree. parse_expr_above takes
// a first value from parse_prefix, then asks next_infix_precedence how tightly the next token
// binds and lets parse_infix consume it for as long as it binds tighter than the caller's level.
// The prefix and infix readers call back into parse_expr for nested parts and into the query
// parser for subqueries. The tree is deliberately partial: many forms are checked for syntax and
// reduced to an OtherExpr that holds only a kind.
template <typename Node>
ExprPtr make_expr(Node node) {
  auto expr = std::make_unique<Expr>();
  expr->node = std::move(node);
  return expr;
}

// Operands parsed before this call are dropped, so code that walks the tree finds no names or
// subqueries below such a node. For example, a LIKE b becomes a bare kLike.
ExprPtr other(OtherExprKind kind) { return make_expr(OtherExpr{kind}); }

bool is_comparison(std::string_view op, SqlDialect dialect) {
  if (is_one_of(op, {"=", "<>", "!=", "<", ">", "<=", ">="})) return true;
  if (dialect == SqlDialect::kMysql) return op == "<=>";
  if (dialect == SqlDialect::kSqlite) return op == "==";
  return false;
}

// Symbols that are never operators between two values.
bool is_punctuation(std::string_view op) { return is_one_of(op, {"(", ")", ",", ";", ".", "[", "]", ":", ":=", "=>"}); }

// The order of the tests matters: the shared operators are settled first, and what remains is read
// by dialect. kNone means that the symbol cannot continue an expression, which ends the loop in
// parse_expr_above.
int symbol_precedence(std::string_view op, SqlDialect dialect) {
  if (is_punctuation(op)) return kNone;
  if (is_comparison(op, dialect)) return kComparison;
  if (op == "+" || op == "-") return kAdditive;
  if (op == "*" || op == "/" || op == "%") return kMultiplicative;
  if (op == "^") return dialect == SqlDialect::kSqlite ? kNone : kExponent;
  if (dialect == SqlDialect::kMysql) {
    // Without PIPES_AS_CONCAT, MySQL reads || as OR and && as AND.
    if (op == "||") return kOr;
    if (op == "&&") return kAnd;
    if (op == "!" || op == "~") return kNone;
    return kOtherOperator;
  }
  if (dialect == SqlDialect::kSqlite && op == "~") return kNone;
  return kOtherOperator;
}

// PostgreSQL's grammar takes as prefix operators "+", "-" and the general
// operator names, not the one-character comparisons and arithmetic
// operators it lexes apart.
bool is_postgres_prefix_operator(std::string_view op) {
  // By this test @ -5 is read as a prefix operator applied to -5, while an expression starting
  // with < or * is refused.
  return !is_punctuation(op) && !is_one_of(op, {"=", "<", ">", "<=", ">=", "<>", "!=", "*", "/", "%", "^"});
}

// Only equality, AND and OR keep their identity in the tree. All other operators, such as + and <,
// become kOther.
BinaryOperator binary_operator_of(std::string_view op, SqlDialect dialect) {
  if (op == "=" || (dialect == SqlDialect::kSqlite && op == "==")) return BinaryOperator::kEquals;
  if (dialect == SqlDialect::kMysql && op == "||") return BinaryOperator::kOr;
  if (dialect == SqlDialect::kMysql && op == "&&") return BinaryOperator::kAnd;
  return BinaryOperator::kOther;
}

// Entries must be upper case, since parse_interval compares them with upper-cased token text. Keep
// the array size equal to the number of entries: too small a size does not compile, and too large
// a one leaves empty entries at the end.
constexpr std::array<std::string_view, 20> kMysqlIntervalUnits{
    "MICROSECOND",        "SECOND",      "MINUTE",         "HOUR",          "DAY",
    "WEEK",               "MONTH",       "QUARTER",        "YEAR",          "SECOND_MICROSECOND",
    "MINUTE_MICROSECOND", "MINUTE_SECOND", "HOUR_MICROSECOND", "HOUR_SECOND", "HOUR_MINUTE",
    "DAY_MICROSECOND",    "DAY_SECOND",  "DAY_MINUTE",     "DAY_HOUR",      "YEAR_MONTH"};

constexpr std::array<std::string_view, 6> kPostgresIntervalFields{"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

// Keywords that stand for a call without parentheses.
bool is_value_keyword(std::string_view upper, SqlDialect dialect) {
  if (is_one_of(upper, {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"})) return true;
  switch (dialect) {
    case SqlDialect::kPostgres:
      return is_one_of(upper, {"LOCALTIME", "LOCALTIMESTAMP", "CURRENT_USER", "SESSION_USER", "CURRENT_ROLE",
                            "CURRENT_CATALOG", "CURRENT_SCHEMA", "USER"});
    case SqlDialect::kMysql:
      return is_one_of(upper, {"LOCALTIME", "LOCALTIMESTAMP", "CURRENT_USER", "CURRENT_ROLE", "UTC_DATE", "UTC_TIME",
                            "UTC_TIMESTAMP"});
    case SqlDialect::kSqlite:
      return false;
  }
  return false;
}

}  // namespace

// Starting at kNone lets every infix operator join the expression, because the loop stops only at
// a token whose own level is kNone.
ExprPtr Parser::parse_expr() { return parse_expr_above(kNone); }

// Takes operators that bind tighter than the given level. In 1 + 2 * 3 - 4 the right side of + is
// read above kAdditive: it takes 2 * 3 and stops at -, which is no tighter. The outer loop then
// takes -, which gives (1 + 2 * 3) - 4.
ExprPtr Parser::parse_expr_above(int precedence) {
  ExprPtr left = parse_prefix();
  while (true) {
    const int next = next_infix_precedence();
    if (next <= precedence) return left;
    left = parse_infix(std::move(left), next);
  }
}

// Needs at least one expression and never returns an empty list. Callers that allow empty brackets
// must test for the closing symbol first.
std::vector<ExprPtr> Parser::parse_expr_list() {
  std::vector<ExprPtr> items;
  do {
    items.push_back(parse_expr());
  } while (accept_symbol(","));
  return items;
}

// Only peeks, and returns kNone when the next token cannot continue the expression. Every word
// given a level here needs a branch in parse_infix, which does not repeat most of the dialect
// checks made here.
int Parser::next_infix_precedence() const {
  const Token& token = peek();
  if (token.kind == TokenKind::kSymbol) {
    if (token.text == "::" && postgres()) return kPostfix;
    if (token.text == "[" && postgres()) return kPostfix;
    return symbol_precedence(token.text, dialect_);
  }
  if (token.kind != TokenKind::kWord) return kNone;
  const std::string upper = core::ascii_upper(token.text);
  if (upper == "OR") return kOr;
  if (upper == "XOR" && mysql()) return kXor;
  if (upper == "AND") return kAnd;
  if (upper == "IS" || upper == "ISNULL" || upper == "NOTNULL") return (upper == "IS" || !mysql()) ? kIs : kNone;
  if (is_one_of(upper, {"IN", "BETWEEN", "LIKE"})) return kLikeIn;
  if (postgres() && is_one_of(upper, {"ILIKE", "SIMILAR"})) return kLikeIn;
  if (mysql() && is_one_of(upper, {"REGEXP", "RLIKE", "SOUNDS"})) return kLikeIn;
  if (sqlite() && is_one_of(upper, {"GLOB", "REGEXP", "MATCH"})) return kLikeIn;
  // After a value, NOT counts as an operator only when the following word completes one. In 1 NOT
  // NULL outside SQLite, the expression ends after 1 and NOT is left for the caller.
  if (upper == "NOT") {
    if (sqlite() && peek_keyword("NULL", 1)) return kIs;
    if (peek_any_keyword({"IN", "BETWEEN", "LIKE"}, 1)) return kLikeIn;
    if (postgres() && peek_any_keyword({"ILIKE", "SIMILAR"}, 1)) return kLikeIn;
    if (mysql() && peek_any_keyword({"REGEXP", "RLIKE"}, 1)) return kLikeIn;
    if (sqlite() && peek_any_keyword({"GLOB", "REGEXP", "MATCH"}, 1)) return kLikeIn;
    return kNone;
  }
  if (mysql() && (upper == "DIV" || upper == "MOD")) return kMultiplicative;
  if (upper == "COLLATE") return kAtCollate;
  // AT alone could be an ordinary word after the expression, so TIME must follow before it counts
  // as an operator.
  if (postgres() && upper == "AT" && peek_keyword("TIME", 1)) return kAtCollate;
  if (postgres() && upper == "OVERLAPS") return kComparison;
  return kNone;
}

// Takes the operator that next_infix_precedence has just rated, together with its right side. The
// given precedence must be that rating. Where the result is an OtherExpr, left is discarded.
ExprPtr Parser::parse_infix(ExprPtr left, int precedence) {
  const Token& token = peek();
  if (token.kind == TokenKind::kSymbol) {
    const std::string op = advance().text;
    if (op == "::") {
      parse_data_type();
      return make_expr(CastExpr{std::move(left)});
    }
    if (op == "[") {
      Nesting nesting(*this);
      // Both bounds of a slice are optional. In a[1:2] the first parse_expr stops at the colon,
      // which is punctuation; a[:2], a[1:] and a[:] skip one or both bounds.
      if (!peek_symbol(":")) parse_expr();
      if (accept_symbol(":") && !peek_symbol("]")) parse_expr();
      expect_symbol("]");
      return other(OtherExprKind::kSubscript);
    }
    // The parenthesis is required as well, so that one of these words without it is read as an
    // ordinary right side.
    if (precedence == kComparison && !sqlite() && peek_any_keyword({"ANY", "ALL", "SOME"}) && peek_symbol("(", 1)) {
      advance();
      Nesting nesting(*this);
      expect_symbol("(");
      if (peek_query_start()) {
        parse_query();
      } else {
        parse_expr();
      }
      expect_symbol(")");
      return other(OtherExprKind::kAnyAll);
    }
    // Reading the right side above the operator's own level makes operators group to the left: in
    // a - b - c the right side of the first minus is only b.
    ExprPtr right = parse_expr_above(precedence);
    return make_expr(BinaryExpr{binary_operator_of(op, dialect_), std::move(left), std::move(right)});
  }

  std::string upper = core::ascii_upper(advance().text);
  if (upper == "AND" || upper == "OR" || upper == "XOR" || upper == "DIV" || upper == "MOD" || upper == "OVERLAPS") {
    const BinaryOperator op = upper == "AND"  ? BinaryOperator::kAnd
                              : upper == "OR" ? BinaryOperator::kOr
                                              : BinaryOperator::kOther;
    ExprPtr right = parse_expr_above(precedence);
    return make_expr(BinaryExpr{op, std::move(left), std::move(right)});
  }
  // IsNullExpr does not record which test was written. ISNULL, NOTNULL, IS NULL and IS NOT NULL
  // all give the same node.
  if (upper == "ISNULL" || upper == "NOTNULL") return make_expr(IsNullExpr{std::move(left)});
  if (upper == "IS") {
    // The NOT is taken and forgotten, so the nodes below do not tell IS from IS NOT.
    accept_keyword("NOT");
    if (accept_keyword("NULL")) return make_expr(IsNullExpr{std::move(left)});
    if (accept_keyword("TRUE") || accept_keyword("FALSE") || accept_keyword("UNKNOWN")) {
      return other(OtherExprKind::kIsBoolean);
    }
    if (accept_keywords({"DISTINCT", "FROM"})) {
      parse_expr_above(kIs);
      return other(OtherExprKind::kIsDistinctFrom);
    }
    if (!sqlite()) fail_expected("NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM");
    // SQLite's IS compares any two values.
    ExprPtr right = parse_expr_above(kIs);
    return make_expr(BinaryExpr{BinaryOperator::kOther, std::move(left), std::move(right)});
  }
  if (upper == "NOT") {
    if (accept_keyword("NULL")) return make_expr(IsNullExpr{std::move(left)});
    // next_infix_precedence gave NOT a level only because one of the pattern or range words
    // follows, so the next token can be taken unchecked. The negation is not kept: NOT IN and IN
    // give the same node.
    upper = core::ascii_upper(advance().text);
  }
  if (upper == "IN") return parse_in(std::move(left));
  if (upper == "BETWEEN") {
    if (!accept_keyword("SYMMETRIC")) accept_keyword("ASYMMETRIC");
    // The bounds are read above kLikeIn so that they stop before the AND between them. In a
    // BETWEEN 1 AND 2 AND b, low is 1, high is 2, and the second AND is left to the caller's loop.
    ExprPtr low = parse_expr_above(kLikeIn);
    expect_keyword("AND");
    ExprPtr high = parse_expr_above(kLikeIn);
    return make_expr(BetweenExpr{std::move(left), std::move(low), std::move(high)});
  }
  if (is_one_of(upper, {"LIKE", "ILIKE", "SIMILAR", "GLOB", "REGEXP", "RLIKE", "MATCH", "SOUNDS"})) {
    if (upper == "SIMILAR") expect_keyword("TO");
    if (upper == "SOUNDS") expect_keyword("LIKE");
    if (postgres() && peek_any_keyword({"ANY", "ALL", "SOME"}) && peek_symbol("(", 1)) {
      advance();
      Nesting nesting(*this);
      expect_symbol("(");
      parse_expr();
      expect_symbol(")");
    } else {
      parse_expr_above(kLikeIn);
    }
    // The pattern before this ends at ESCAPE because that word has no infix level.
    if (accept_keyword("ESCAPE")) parse_expr_above(kLikeIn);
    return other(OtherExprKind::kLike);
  }
  if (upper == "COLLATE") {
    if (peek().kind == TokenKind::kString) {
      advance();
    } else {
      parse_name_path("a collation");
    }
    return other(OtherExprKind::kCollate);
  }
  if (upper == "AT") {
    expect_keyword("TIME");
    expect_keyword("ZONE");
    parse_expr_above(kAtCollate);
    return other(OtherExprKind::kAtTimeZone);
  }
  // Reached when a word has an infix level but no branch above. No return follows, so this relies
  // on fail_expected not coming back.
  fail_expected("an operator");
}

// The IN keyword is already taken. A subquery and a value list keep the operand in their nodes,
// but SQLite's table form keeps neither the operand nor the table name.
ExprPtr Parser::parse_in(ExprPtr operand) {
  if (sqlite() && !peek_symbol("(")) {
    // SQLite's "x IN table" and "x IN table_function(…)".
    parse_name_path("a table name or (");
    if (peek_symbol("(")) skip_bracketed();
    return other(OtherExprKind::kInTable);
  }
  Nesting nesting(*this);
  expect_symbol("(");
  if (peek_query_start()) {
    QueryPtr query = parse_query();
    expect_symbol(")");
    return make_expr(InSubqueryExpr{std::move(operand), std::move(query)});
  }
  InListExpr list{std::move(operand), {}};
  // Only SQLite accepts x IN (), which gives a node with no items. In the other dialects
  // parse_expr_list fails on the closing parenthesis.
  if (!(sqlite() && peek_symbol(")"))) list.items = parse_expr_list();
  expect_symbol(")");
  return make_expr(std::move(list));
}

// Reads the first value of an expression, including any prefix operator, and fails if the token
// cannot start one. Infix operators after it are left to parse_expr_above.
ExprPtr Parser::parse_prefix() {
  const Token& token = peek();
  switch (token.kind) {
    case TokenKind::kNumber:
      advance();
      return other(OtherExprKind::kLiteral);
    case TokenKind::kString:
      advance();
      // Adjacent strings are one literal: MySQL anywhere, PostgreSQL only
      // across a line break, SQLite never.
      while (peek().kind == TokenKind::kString && (mysql() || (postgres() && peek().after_line_break))) advance();
      return other(OtherExprKind::kLiteral);
    case TokenKind::kParameter:
      advance();
      // The assigned value takes the whole rest of the expression, so @a := 1 + 2 assigns the sum.
      if (mysql() && accept_symbol(":=")) {
        parse_expr();
        return other(OtherExprKind::kAssignment);
      }
      return other(OtherExprKind::kParameter);
    case TokenKind::kQuotedIdentifier:
      return parse_name_or_call();
    case TokenKind::kWord:
      return parse_word_prefix();
    case TokenKind::kSymbol:
      if (token.text == "(") return parse_parenthesised_prefix();
      if (token.text == "-" || token.text == "+" || token.text == "~" || (mysql() && token.text == "!") ||
          (postgres() && is_postgres_prefix_operator(token.text))) {
        advance();
        Nesting nesting(*this);
        // Reading above kUnary keeps the operand short: -a * b negates a and leaves the
        // multiplication to the caller. UnaryExpr does not record which operator was used, so -a
        // and NOT a have the same kind of node.
        return make_expr(UnaryExpr{parse_expr_above(kUnary)});
      }
      break;
    case TokenKind::kEnd:
      break;
  }
  fail_expected("an expression");
}

// Tries the special forms before plain names, because many of these words may also be names. A
// form whose required next token is missing falls through to the later tests, so their order
// decides how a word is read.
ExprPtr Parser::parse_word_prefix() {
  const std::string upper = core::ascii_upper(peek().text);
  // Looks at the token after the word, so it has to be computed before anything is taken.
  const bool call_follows = peek_symbol("(", 1);
  if (upper == "NOT") {
    advance();
    Nesting nesting(*this);
    // With this lower level NOT a = b negates the whole comparison, while in NOT a AND b the
    // operand ends before AND.
    return make_expr(UnaryExpr{parse_expr_above(kNot)});
  }
  if (upper == "EXISTS" && call_follows) {
    advance();
    Nesting nesting(*this);
    expect_symbol("(");
    QueryPtr query = parse_query();
    expect_symbol(")");
    return make_expr(ExistsExpr{std::move(query)});
  }
  if (upper == "CASE") return parse_case();
  if (upper == "CAST" && call_follows) {
    advance();
    Nesting nesting(*this);
    expect_symbol("(");
    ExprPtr operand = parse_expr();
    expect_keyword("AS");
    parse_data_type();
    expect_symbol(")");
    return make_expr(CastExpr{std::move(operand)});
  }
  // Treating DEFAULT as a literal lets assignments and value rows go through parse_expr. MySQL's
  // DEFAULT(col) is left to the call handling below.
  if (is_one_of(upper, {"NULL", "TRUE", "FALSE", "DEFAULT"}) && !(upper == "DEFAULT" && mysql() && call_follows)) {
    advance();
    return other(OtherExprKind::kLiteral);
  }
  if (call_follows && (is_one_of(upper, {"EXTRACT", "SUBSTRING", "TRIM", "POSITION", "OVERLAY", "CEIL", "CEILING",
                                      "FLOOR"}) ||
                       (mysql() && is_one_of(upper, {"CONVERT", "MATCH"})))) {
    advance();
    return parse_special_function(upper);
  }
  // Without a bracket or parenthesis after it, ARRAY is not a constructor and goes on to the later
  // tests.
  if (postgres() && upper == "ARRAY" && (peek_symbol("[", 1) || call_follows)) {
    advance();
    if (peek_symbol("[")) {
      parse_array_brackets();
      return other(OtherExprKind::kArray);
    }
    Nesting nesting(*this);
    expect_symbol("(");
    parse_query();
    expect_symbol(")");
    return other(OtherExprKind::kArray);
  }
  if (upper == "ROW" && call_follows) {
    advance();
    Nesting nesting(*this);
    expect_symbol("(");
    if (!peek_symbol(")")) parse_expr_list();
    expect_symbol(")");
    return other(OtherExprKind::kTuple);
  }
  if (upper == "INTERVAL" && !sqlite()) {
    // MySQL always reads an interval here. In PostgreSQL the word is followed up only before a
    // string or a parenthesis; otherwise the later tests decide.
    if (mysql() || peek(1).kind == TokenKind::kString || peek_symbol("(", 1)) return parse_interval();
  }
  if (mysql() && upper == "BINARY" && !call_follows) {
    advance();
    Nesting nesting(*this);
    return make_expr(UnaryExpr{parse_expr_above(kUnary)});
  }
  if (is_value_keyword(upper, dialect_) && !call_follows) {
    advance();
    // The call gets the upper-cased name and no arguments, so current_date and CURRENT_DATE give
    // equal nodes. Spelled with parentheses, the word is read as a normal call further down and
    // keeps its written case.
    return make_expr(FunctionCall{NamePath{upper}, {}});
  }
  // Typed literals: DATE '…', TIMESTAMP WITH TIME ZONE '…', and in
  // PostgreSQL any type name before a string (int '1', json '{}').
  if (!sqlite()) {
    // The length test keeps a lone underscore from counting as a MySQL character set prefix such
    // as _utf8mb4.
    const bool typed_word = is_one_of(upper, {"DATE", "TIME", "TIMESTAMP"}) ||
                            (mysql() && upper.size() > 1 && upper[0] == '_') ||
                            (postgres() && !is_reserved_word(upper, dialect_));
    if (typed_word && peek(1).kind == TokenKind::kString) {
      advance();
      advance();
      return other(OtherExprKind::kTypedLiteral);
    }
    if (postgres() && (upper == "TIME" || upper == "TIMESTAMP") && peek_any_keyword({"WITH", "WITHOUT"}, 1) &&
        peek_keyword("TIME", 2) && peek_keyword("ZONE", 3) && peek(4).kind == TokenKind::kString) {
      // The five tokens are the type word, WITH or WITHOUT, TIME, ZONE and the string, all checked
      // above.
      for (int i = 0; i < 5; ++i) advance();
      return other(OtherExprKind::kTypedLiteral);
    }
  }
  if (peek_name()) return parse_name_or_call();
  // Reserved words are not taken as plain names, but some of them may still name a function when a
  // parenthesis follows.
  if (call_follows && (is_callable_reserved_word(upper, dialect_) || is_value_keyword(upper, dialect_))) {
    std::string name = advance().text;
    return parse_function_call(NamePath{std::move(name)});
  }
  fail_expected("an expression");
}

// ARRAY[…]'s brackets; an element may itself be a bare […] list.
void Parser::parse_array_brackets() {
  Nesting nesting(*this);
  expect_symbol("[");
  // ARRAY[] is valid and has no elements. After a comma, however, another element is required.
  if (accept_symbol("]")) return;
  do {
    if (peek_symbol("[")) {
      parse_array_brackets();
    } else {
      parse_expr();
    }
  } while (accept_symbol(","));
  expect_symbol("]");
}

// "(" in an expression: a subquery, a parenthesised expression, or a row
// (a, b). "((SELECT 1) UNION (SELECT 2))" is read without going back: the
// inner "(SELECT 1)" is read as a value, and a set operator after it turns
// it into the first operand of a query.
ExprPtr Parser::parse_parenthesised_prefix() {
  Nesting nesting(*this);
  expect_symbol("(");
  if (peek_query_start()) {
    QueryPtr query = parse_query();
    expect_symbol(")");
    return make_expr(SubqueryExpr{std::move(query)});
  }
  // Empty parentheses fail here, since no expression can start with the closing one.
  ExprPtr inner = parse_expr();
  // The test holds only if the whole inner expression is a subquery. In ((SELECT 1) + 1) the inner
  // node is a BinaryExpr, so the normal path continues.
  if (auto* subquery = std::get_if<SubqueryExpr>(&inner->node);
      subquery != nullptr &&
      peek_any_keyword({"UNION", "EXCEPT", "INTERSECT", "ORDER", "LIMIT", "OFFSET", "FETCH"})) {
    // The query is moved out of inner, which must not be used afterwards. finish_query reads the
    // set operators and trailing clauses that follow the first operand.
    QueryPtr query = finish_query(QueryBody{std::move(subquery->query)});
    expect_symbol(")");
    return make_expr(SubqueryExpr{std::move(query)});
  }
  // A comma makes this a row. Its values are checked but not kept, unlike a single value, which is
  // wrapped in NestedExpr.
  if (accept_symbol(",")) {
    parse_expr_list();
    expect_symbol(")");
    return other(OtherExprKind::kTuple);
  }
  expect_symbol(")");
  return make_expr(NestedExpr{std::move(inner)});
}

// Expects the current token to be a name already accepted by the caller, and takes it unchecked.
// Dotted parts are gathered first, because only the token after the last part tells a call, a
// typed literal and a column reference apart.
ExprPtr Parser::parse_name_or_call() {
  NamePath path{advance().text};
  while (peek_symbol(".")) {
    const Token& part = peek(1);
    if (part.kind == TokenKind::kWord || part.kind == TokenKind::kQuotedIdentifier) {
      advance();
      path.push_back(advance().text);
    } else if (part.kind == TokenKind::kSymbol && part.text == "*") {
      // t.* as a value (f(t.*), ROW(t.*)): the whole row.
      advance();
      advance();
      return other(OtherExprKind::kTuple);
    } else {
      fail_expected("an identifier");
    }
  }
  if (peek_symbol("(")) return parse_function_call(std::move(path));
  // PostgreSQL reads any type name before a string as a typed literal
  // ("my type" 'x', s.t 'x').
  if (postgres() && peek().kind == TokenKind::kString) {
    advance();
    return other(OtherExprKind::kTypedLiteral);
  }
  // A single part becomes an Identifier and a longer path a CompoundIdentifier, so a and t.a reach
  // users of the tree as different node types.
  if (path.size() == 1) return make_expr(Identifier{std::move(path.front())});
  return make_expr(CompoundIdentifier{std::move(path)});
}

// Keeps the name and the arguments. DISTINCT, ALL, VARIADIC, argument names, ORDER BY, SEPARATOR
// and the suffixes after the call are checked and dropped.
ExprPtr Parser::parse_function_call(NamePath name) {
  FunctionCall call{std::move(name), {}};
  {
    Nesting nesting(*this);
    expect_symbol("(");
    if (!peek_symbol(")")) {
      if (!accept_keyword("DISTINCT")) accept_keyword("ALL");
      do {
        if (accept_symbol("*")) {
          // A star argument has a null expression, so users must look at the kind first. In a
          // do-while loop, continue goes to the comma test and does not skip it.
          call.args.push_back(FunctionArg{FunctionArgKind::kStar, {}});
          continue;
        }
        if (postgres()) accept_keyword("VARIADIC");
        // Two tokens are checked before either is taken, since f(a) and f(a => 1) start alike.
        if (postgres() && peek_name() && (peek_symbol("=>", 1) || peek_symbol(":=", 1))) {
          advance();
          advance();
          call.args.push_back(FunctionArg{FunctionArgKind::kNamed, parse_expr()});
          continue;
        }
        call.args.push_back(FunctionArg{FunctionArgKind::kUnnamed, parse_expr()});
      } while (accept_symbol(","));
      if (accept_keywords({"ORDER", "BY"})) parse_order_by_list();
      if (mysql() && accept_keyword("SEPARATOR")) {
        if (peek().kind != TokenKind::kString) fail_expected("a string");
        advance();
      }
    }
    expect_symbol(")");
  }
  // The inner block has ended by now, so the Nesting of the argument list is released before the
  // suffixes open their own.
  parse_call_suffixes();
  return make_expr(std::move(call));
}

// WITHIN GROUP (ORDER BY …), FILTER (WHERE …) and OVER … after a call.
void Parser::parse_call_suffixes() {
  // The suffixes are read in the fixed order WITHIN GROUP, FILTER, OVER, and each may be absent.
  if (postgres() && accept_keywords({"WITHIN", "GROUP"})) {
    Nesting nesting(*this);
    expect_symbol("(");
    expect_keyword("ORDER");
    expect_keyword("BY");
    parse_order_by_list();
    expect_symbol(")");
  }
  // FILTER must be followed by a parenthesis. Otherwise it stays unread and can serve as something
  // else, such as an alias.
  if (!mysql() && peek_keyword("FILTER") && peek_symbol("(", 1)) {
    advance();
    Nesting nesting(*this);
    expect_symbol("(");
    expect_keyword("WHERE");
    parse_expr();
    expect_symbol(")");
  }
  if (accept_keyword("OVER")) parse_window_spec_or_name();
}

void Parser::parse_window_spec_or_name() {
  if (!peek_symbol("(")) {
    parse_name("a window name or (");
    return;
  }
  Nesting nesting(*this);
  expect_symbol("(");
  // A leading name refers to another window. The words that start a clause are excluded because
  // they might pass as names too: in (PARTITION BY a), PARTITION must stay for the next test.
  if (peek_name() && !peek_any_keyword({"PARTITION", "ORDER", "ROWS", "RANGE", "GROUPS"})) advance();
  if (accept_keywords({"PARTITION", "BY"})) parse_expr_list();
  if (accept_keywords({"ORDER", "BY"})) parse_order_by_list();
  if (peek_any_keyword({"ROWS", "RANGE", "GROUPS"})) {
    // The frame holds only bounds and exclusions; nothing in it is read.
    while (!peek_symbol(")")) {
      if (at_statement_end()) fail_expected(")");
      if (peek_symbol("(")) {
        skip_bracketed();
      } else {
        advance();
      }
    }
  }
  expect_symbol(")");
}

// Reads the items after ORDER BY, which the caller has already taken. At least one is required and
// nothing is kept.
void Parser::parse_order_by_list() {
  do {
    parse_expr();
    if (!accept_keyword("ASC")) accept_keyword("DESC");
    // The sort operator after USING is taken as a single token without being checked.
    if (postgres() && accept_keyword("USING")) advance();
    if (!mysql() && accept_keyword("NULLS")) {
      if (!accept_keyword("FIRST")) expect_keyword("LAST");
    }
  } while (accept_symbol(","));
}

// CASE x WHEN 1 THEN 'a' ELSE 'b' END gives operand x, conditions {1}, results {'a'} and
// else_result 'b'. Conditions and results have equal length and match by index; operand and
// else_result are set only when written.
ExprPtr Parser::parse_case() {
  advance();
  Nesting nesting(*this);
  CaseExpr result;
  if (!peek_keyword("WHEN")) result.operand = parse_expr();
  // Requires at least one branch; the loop below would otherwise accept CASE x END.
  if (!peek_keyword("WHEN")) fail_expected("WHEN");
  while (accept_keyword("WHEN")) {
    result.conditions.push_back(parse_expr());
    expect_keyword("THEN");
    result.results.push_back(parse_expr());
  }
  if (accept_keyword("ELSE")) result.else_result = parse_expr();
  expect_keyword("END");
  return make_expr(std::move(result));
}

ExprPtr Parser::parse_interval() {
  advance();
  if (mysql()) {
    // The unit may be absent, because INTERVAL(5, 1, 10) is a MySQL function: parse_expr reads its
    // arguments as a row and no unit follows. In INTERVAL 1 DAY, the expression ends before DAY
    // because that word has no infix level.
    parse_expr();
    const std::string unit = core::ascii_upper(peek().text);
    if (peek().kind == TokenKind::kWord &&
        std::find(kMysqlIntervalUnits.begin(), kMysqlIntervalUnits.end(), unit) != kMysqlIntervalUnits.end()) {
      advance();
    }
    return other(OtherExprKind::kInterval);
  }
  // PostgreSQL allows a precision before the string, as in INTERVAL(3) '1.5', or after the field,
  // as in INTERVAL '1.5' SECOND(3).
  if (peek_symbol("(")) {
    Nesting nesting(*this);
    advance();
    if (peek().kind != TokenKind::kNumber) fail_expected("a precision");
    advance();
    expect_symbol(")");
  }
  if (peek().kind != TokenKind::kString) fail_expected("a string");
  advance();
  // The test also makes sure the token is a plain word, so a quoted "year" after the string is not
  // taken as a field and can still be an alias.
  auto field_follows = [this] {
    return peek().kind == TokenKind::kWord &&
           std::find(kPostgresIntervalFields.begin(), kPostgresIntervalFields.end(), core::ascii_upper(peek().text)) !=
               kPostgresIntervalFields.end();
  };
  if (field_follows()) {
    advance();
    if (accept_keyword("TO")) {
      if (!field_follows()) fail_expected("an interval field");
      advance();
    }
    if (peek_symbol("(")) {
      Nesting nesting(*this);
      advance();
      if (peek().kind != TokenKind::kNumber) fail_expected("a precision");
      advance();
      expect_symbol(")");
    }
  }
  return other(OtherExprKind::kInterval);
}

// EXTRACT, SUBSTRING, TRIM, POSITION, OVERLAY, CEIL, FLOOR and MySQL's
// CONVERT and MATCH … AGAINST, with the keyword forms of their arguments
// (EXTRACT(YEAR FROM d), TRIM(LEADING 'x' FROM s)) and the plain list form.
ExprPtr Parser::parse_special_function(std::string_view upper) {
  // The function name is already taken, and upper must be its upper-cased form. Each branch stops
  // before the last closing parenthesis, which is read once at the end. The arguments are not kept
  // in the result.
  Nesting nesting(*this);
  expect_symbol("(");
  OtherExprKind kind = OtherExprKind::kLiteral;
  if (upper == "EXTRACT") {
    kind = OtherExprKind::kExtract;
    // The FROM after the first token marks the keyword form. The field is taken as a bare token
    // because YEAR is not a value to evaluate; without FROM, a plain list is read.
    if (!sqlite() && (peek().kind == TokenKind::kWord || peek().kind == TokenKind::kString) &&
        peek_keyword("FROM", 1)) {
      advance();
      advance();
      parse_expr();
    } else {
      parse_expr_list();
    }
  } else if (upper == "SUBSTRING") {
    kind = OtherExprKind::kSubstring;
    parse_expr();
    if (accept_symbol(",")) {
      parse_expr_list();
    } else if (!sqlite()) {
      if (accept_keyword("FROM")) parse_expr();
      if (accept_keyword("FOR")) parse_expr();
      if (postgres() && accept_keyword("SIMILAR")) {
        parse_expr();
        expect_keyword("ESCAPE");
        parse_expr();
      }
    }
  } else if (upper == "TRIM") {
    kind = OtherExprKind::kTrim;
    // Each side word is optional and at most one is taken. TRIM(BOTH FROM s) and TRIM(FROM s) go
    // straight to the first branch, while TRIM(LEADING 'x' FROM s) reads 'x' before it meets FROM.
    const bool side = !sqlite() && (accept_keyword("LEADING") || accept_keyword("TRAILING") || accept_keyword("BOTH"));
    if (!sqlite() && accept_keyword("FROM")) {
      parse_expr_list();
    } else if (side && peek_keyword("FROM")) {
      fail_expected("an expression");
    } else {
      parse_expr();
      if (!sqlite() && accept_keyword("FROM")) {
        parse_expr_list();
      } else if (accept_symbol(",")) {
        parse_expr_list();
      } else if (side) {
        fail_expected("FROM");
      }
    }
  } else if (upper == "POSITION") {
    kind = OtherExprKind::kPosition;
    // Reading above kLikeIn leaves IN unread. With parse_expr, POSITION('b' IN s) would be taken
    // as a membership test.
    parse_expr_above(kLikeIn);
    if (accept_keyword("IN") || accept_symbol(",")) parse_expr();
  } else if (upper == "OVERLAY") {
    kind = OtherExprKind::kOverlay;
    parse_expr();
    if (accept_keyword("PLACING")) {
      parse_expr();
      expect_keyword("FROM");
      parse_expr();
      if (accept_keyword("FOR")) parse_expr();
    } else if (accept_symbol(",")) {
      parse_expr_list();
    }
  } else if (upper == "CEIL" || upper == "CEILING" || upper == "FLOOR") {
    kind = OtherExprKind::kCeilFloor;
    parse_expr_list();
  } else if (upper == "CONVERT") {
    kind = OtherExprKind::kConvert;
    parse_expr();
    if (accept_keyword("USING")) {
      parse_name("a character set");
    } else {
      expect_symbol(",");
      parse_data_type();
    }
  } else {
    // This last branch serves MATCH by elimination. A name added to the caller's list without a
    // branch of its own would be read as MATCH … AGAINST.
    kind = OtherExprKind::kMatchAgainst;
    parse_expr_list();
    // MATCH has two pairs of parentheses: this closes the column list, and the one after AGAINST
    // is closed by the shared line at the end.
    expect_symbol(")");
    expect_keyword("AGAINST");
    expect_symbol("(");
    // As with POSITION, the search string must stop before IN, which here starts a mode such as IN
    // BOOLEAN MODE.
    parse_expr_above(kLikeIn);
    if (accept_keyword("IN")) {
      if (!accept_keywords({"NATURAL", "LANGUAGE", "MODE"})) {
        expect_keyword("BOOLEAN");
        expect_keyword("MODE");
      }
      accept_keywords({"WITH", "QUERY", "EXPANSION"});
    } else {
      accept_keywords({"WITH", "QUERY", "EXPANSION"});
    }
  }
  expect_symbol(")");
  return other(kind);
}

}  // namespace quorvel::sql_parse
