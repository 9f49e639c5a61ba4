#pragma once
// The statement trees the parser builds. They keep what a reader of table,
// column and join names needs: queries with WITH, set operations and
// parentheses; SELECT with its FROM items, joins and conditions; INSERT,
// UPDATE and DELETE. Expressions keep apart the kinds whose parts hold
// column references worth following from those whose parts do not
// (OtherExpr: literals, LIKE, EXTRACT, …). Clauses no reader needs (ORDER
// BY, HAVING, LIMIT, RETURNING, …) are parsed and dropped.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::sql_parse {

struct Expr;
struct Query;
struct TableWithJoins;
using ExprPtr = std::unique_ptr<Expr>;
using QueryPtr = std::unique_ptr<Query>;

// A dotted name with quotes removed: sales."Order" is {"sales", "Order"}.
using NamePath = std::vector<std::string>;

// ---- Expressions -----------------------------------------------------------

// A bare column name.
struct Identifier {
  std::string name{};
};

// a.b, s.t.c: two parts or more.
struct CompoundIdentifier {
  NamePath parts{};
};

enum class BinaryOperator { kAnd, kOr, kEquals, kOther };

// Every infix operator (comparisons, arithmetic, AND, OR, ||, ->, …).
struct BinaryExpr {
  BinaryOperator op = BinaryOperator::kOther;
  ExprPtr left{};
  ExprPtr right{};
};

// NOT x, -x, +x, ~x and the other prefix operators.
struct UnaryExpr {
  ExprPtr operand{};
};

struct IsNullExpr {
  ExprPtr operand{};
};

struct InListExpr {
  ExprPtr operand{};
  std::vector<ExprPtr> items{};
};

struct InSubqueryExpr {
  ExprPtr operand{};
  QueryPtr query{};
};

struct BetweenExpr {
  ExprPtr operand{};
  ExprPtr low{};
  ExprPtr high{};
};

// CAST(x AS t) and x::t.
struct CastExpr {
  ExprPtr operand{};
};

// ( x )
struct NestedExpr {
  ExprPtr inner{};
};

enum class FunctionArgKind { kUnnamed, kNamed, kStar };

struct FunctionArg {
  FunctionArgKind kind = FunctionArgKind::kUnnamed;
  ExprPtr value{};  // none for kStar
};

// name(args), or a keyword that stands for a call (CURRENT_DATE). DISTINCT,
// ORDER BY, FILTER and OVER are parsed and dropped.
struct FunctionCall {
  NamePath name{};
  std::vector<FunctionArg> args{};
};

// CASE [operand] WHEN c THEN r … [ELSE e] END
struct CaseExpr {
  ExprPtr operand{};
  std::vector<ExprPtr> conditions{};
  std::vector<ExprPtr> results{};
  ExprPtr else_result{};
};

struct ExistsExpr {
  QueryPtr query{};
};

// (SELECT …) as a value.
struct SubqueryExpr {
  QueryPtr query{};
};

// The kinds whose inside no reader follows; parsed whole, kept by kind.
enum class OtherExprKind {
  kLiteral,         // numbers, strings, NULL, TRUE, FALSE, DEFAULT
  kTypedLiteral,    // DATE '…', TIMESTAMP '…'
  kInterval,
  kParameter,       // $1, ?, :name, @var
  kLike,            // LIKE, ILIKE, SIMILAR TO, GLOB, MATCH, REGEXP, RLIKE
  kIsBoolean,       // IS [NOT] TRUE, FALSE, UNKNOWN
  kIsDistinctFrom,  // IS [NOT] DISTINCT FROM
  kAnyAll,          // x op ANY (…), x op ALL (…), x op SOME (…)
  kExtract,
  kSubstring,
  kTrim,
  kPosition,
  kOverlay,
  kCeilFloor,
  kConvert,
  kAtTimeZone,
  kCollate,
  kArray,           // ARRAY[…], ARRAY(…)
  kSubscript,       // x[1], x[1:2]
  kTuple,           // (a, b), ROW(a, b)
  kMatchAgainst,    // MATCH (…) AGAINST (…)
  kGroupingSet,     // GROUPING SETS, CUBE, ROLLUP
  kAssignment,      // MySQL @v := x
  kInTable,         // SQLite x IN table
};

struct OtherExpr {
  OtherExprKind kind = OtherExprKind::kLiteral;
};

struct Expr {
  std::variant<Identifier, CompoundIdentifier, BinaryExpr, UnaryExpr, IsNullExpr, InListExpr, InSubqueryExpr,
               BetweenExpr, CastExpr, NestedExpr, FunctionCall, CaseExpr, ExistsExpr, SubqueryExpr, OtherExpr>
      node{};

  // An operator chain (a OR b OR …, a::t::u, x IS NULL IS NULL) nests as
  // deep as it is long: its parts are freed one at a time, never by a
  // recursion as deep as the chain.
  ~Expr();
};

// ---- FROM items ------------------------------------------------------------

struct TableRef {
  NamePath name{};
  std::optional<std::string> alias{};
};

// A subquery in FROM (LATERAL or not).
struct DerivedTable {
  QueryPtr query{};
  std::optional<std::string> alias{};
};

// ( a JOIN b … ) [AS alias]
struct NestedJoin {
  std::unique_ptr<TableWithJoins> inner{};
  std::optional<std::string> alias{};
};

// Table functions, UNNEST, VALUES lists in FROM and the like: parsed,
// nothing kept.
struct OtherRelation {};

using TableFactor = std::variant<TableRef, DerivedTable, NestedJoin, OtherRelation>;

enum class JoinKind {
  kInner,       // JOIN, INNER JOIN, STRAIGHT_JOIN
  kLeft,        // LEFT [OUTER] JOIN
  kRight,       // RIGHT [OUTER] JOIN
  kFull,        // FULL [OUTER] JOIN
  kCross,       // CROSS JOIN
  kCrossApply,  // CROSS APPLY (PostgreSQL rules, for SQL Server text)
  kOuterApply,  // OUTER APPLY
};

struct OnConstraint {
  ExprPtr condition{};
};

struct UsingConstraint {
  std::vector<std::string> columns{};
};

struct NaturalConstraint {};

// std::monostate: a join without constraint.
using JoinConstraint = std::variant<std::monostate, OnConstraint, UsingConstraint, NaturalConstraint>;

struct Join {
  TableFactor relation{};
  JoinKind kind = JoinKind::kInner;
  JoinConstraint constraint{};
};

struct TableWithJoins {
  TableFactor relation{};
  std::vector<Join> joins{};
};

// ---- Queries ---------------------------------------------------------------

struct ExprItem {
  ExprPtr expr{};
  std::optional<std::string> alias{};  // AS alias, or an alias without AS
};

struct Wildcard {};

// t.*, s.t.*
struct QualifiedWildcard {
  NamePath qualifier{};
};

using SelectItem = std::variant<ExprItem, Wildcard, QualifiedWildcard>;

struct Select {
  std::vector<SelectItem> projection{};
  std::vector<TableWithJoins> from{};
  ExprPtr where{};
  std::vector<ExprPtr> group_by{};
};

enum class SetOperator { kUnion, kExcept, kIntersect };

struct SetOperation;

// VALUES lists and TABLE t.
struct OtherQueryBody {};

using QueryBody = std::variant<Select, std::unique_ptr<SetOperation>, QueryPtr, OtherQueryBody>;

struct SetOperation {
  SetOperator op = SetOperator::kUnion;
  QueryBody left{};
  QueryBody right{};

  // A chain of UNIONs nests as deep as it is long; freed like Expr's chains.
  ~SetOperation();
};

struct Cte {
  std::string name{};
  QueryPtr query{};
};

struct Query {
  std::vector<Cte> with{};
  QueryBody body{};
};

// ---- Statements ------------------------------------------------------------

struct QueryStatement {
  Query query{};
};

// The WITH clause written before INSERT, UPDATE or DELETE is kept with the
// statement.
struct InsertStatement {
  std::vector<Cte> with{};
  NamePath table{};
  std::optional<std::string> alias{};
  QueryPtr source{};  // none for DEFAULT VALUES and MySQL's INSERT … SET
};

struct UpdateStatement {
  std::vector<Cte> with{};
  // The target and its joins; MySQL may name several targets.
  std::vector<TableWithJoins> targets{};
  // PostgreSQL's and SQLite's FROM list.
  std::vector<TableWithJoins> from{};
  ExprPtr where{};
};

struct DeleteStatement {
  std::vector<Cte> with{};
  // MySQL's multi-table list (DELETE o, i FROM …; DELETE FROM o USING …),
  // names as written, a trailing ".*" dropped.
  std::vector<NamePath> targets{};
  // The FROM items: the table of a single-table delete (then, in
  // PostgreSQL, the USING items), or where MySQL's multi-table delete takes
  // its rows from.
  std::vector<TableWithJoins> from{};
  ExprPtr where{};
};

// Definitions, grants, SET, SHOW, transactions, EXPLAIN and the others.
struct OtherStatement {};

using Statement = std::variant<QueryStatement, InsertStatement, UpdateStatement, DeleteStatement, OtherStatement>;

}  // namespace quorvel::sql_parse
