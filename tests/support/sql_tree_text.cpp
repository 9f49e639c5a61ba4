/*
 * Turns a parsed SQL tree into one line of text by recursive descent. The public tree_text
 * overloads handle statements, queries and expressions, and the local helpers handle the pieces
 * between them, calling back into tree_text wherever a subquery or expression is nested. Each
 * variant is taken apart with std::visit, so a new node type won't compile until it has a text
 * here. The text is deliberately lossy: several node kinds print as a fixed word, so equal texts
 * don't prove equal trees.
 */
#include "support/sql_tree_text.hpp"

#include <variant>

namespace quorvel::testing {
namespace {

using namespace sql_parse;

// Joins several lambdas into one visitor. The using declaration puts their call operators into a
// single overload set; without it, a call would be ambiguous between the bases. std::visit also
// needs the same return type from each lambda, which is why fixed words below are wrapped in
// std::string.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` deduce its bases from the lambdas, whose types can't be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// {"s", "orders"} gives "s.orders". The dot depends on text already being there, so an empty
// leading part adds neither text nor a dot.
std::string path_text(const NamePath& path) {
  std::string out;
  for (const std::string& part : path) {
    if (!out.empty()) out += ".";
    out += part;
  }
  return out;
}

// Brings its own leading space, so callers can append it directly whether or not there is an
// alias.
std::string alias_text(const std::optional<std::string>& alias) { return alias ? " as " + *alias : ""; }

// A missing expression prints as "-", which keeps its place visible in the surrounding text.
std::string expr_text(const ExprPtr& expr) { return expr ? tree_text(*expr) : "-"; }

// Same "-" for a missing query, so an insert without a source ends in " -)".
std::string query_text(const QueryPtr& query) { return query ? tree_text(*query) : "-"; }

// With no default case, a compiler's switch warnings can point out a newly added kind. The "?" is
// reached only by a value outside the listed ones.
const char* other_kind_text(OtherExprKind kind) {
  switch (kind) {
    case OtherExprKind::kLiteral: return "literal";
    case OtherExprKind::kTypedLiteral: return "typed-literal";
    case OtherExprKind::kInterval: return "interval";
    case OtherExprKind::kParameter: return "parameter";
    case OtherExprKind::kLike: return "like";
    case OtherExprKind::kIsBoolean: return "is-boolean";
    case OtherExprKind::kIsDistinctFrom: return "is-distinct-from";
    case OtherExprKind::kAnyAll: return "any-all";
    case OtherExprKind::kExtract: return "extract";
    case OtherExprKind::kSubstring: return "substring";
    case OtherExprKind::kTrim: return "trim";
    case OtherExprKind::kPosition: return "position";
    case OtherExprKind::kOverlay: return "overlay";
    case OtherExprKind::kCeilFloor: return "ceil-floor";
    case OtherExprKind::kConvert: return "convert";
    case OtherExprKind::kAtTimeZone: return "at-time-zone";
    case OtherExprKind::kCollate: return "collate";
    case OtherExprKind::kArray: return "array";
    case OtherExprKind::kSubscript: return "subscript";
    case OtherExprKind::kTuple: return "tuple";
    case OtherExprKind::kMatchAgainst: return "match-against";
    case OtherExprKind::kGroupingSet: return "grouping-set";
    case OtherExprKind::kAssignment: return "assignment";
    case OtherExprKind::kInTable: return "in-table";
  }
  return "?";
}

const char* join_kind_text(JoinKind kind) {
  switch (kind) {
    case JoinKind::kInner: return "inner";
    case JoinKind::kLeft: return "left";
    case JoinKind::kRight: return "right";
    case JoinKind::kFull: return "full";
    case JoinKind::kCross: return "cross";
    case JoinKind::kCrossApply: return "cross-apply";
    case JoinKind::kOuterApply: return "outer-apply";
  }
  return "?";
}

// Declared ahead because a nested join makes factor_text and this function call each other.
std::string table_with_joins_text(const TableWithJoins& item);

// Each factor has its own wrapper word, so a table, a derived table and a parenthesized join can't
// be confused. A nested join must have its inner tree set, as it is dereferenced directly.
std::string factor_text(const TableFactor& factor) {
  return std::visit(Overloaded{
                        [](const TableRef& t) { return "t(" + path_text(t.name) + alias_text(t.alias) + ")"; },
                        [](const DerivedTable& d) { return "derived(" + query_text(d.query) + alias_text(d.alias) + ")"; },
                        [](const NestedJoin& n) {
                          return "nested(" + table_with_joins_text(*n.inner) + alias_text(n.alias) + ")";
                        },
                        [](const OtherRelation&) { return std::string("other-relation"); },
                    },
                    factor);
}

// Text starts with a space, or is empty when the join has no constraint, so it can follow the
// relation directly. Columns id and org give " using(id,org)".
std::string constraint_text(const JoinConstraint& constraint) {
  return std::visit(Overloaded{
                        [](const std::monostate&) { return std::string(); },
                        [](const OnConstraint& on) { return " on " + expr_text(on.condition); },
                        [](const UsingConstraint& u) {
                          std::string out = " using(";
                          for (std::size_t i = 0; i < u.columns.size(); ++i) out += (i ? "," : "") + u.columns[i];
                          return out + ")";
                        },
                        [](const NaturalConstraint&) { return std::string(" natural"); },
                    },
                    constraint);
}

// Joins are printed flat, in list order: a left join using id followed by a cross join gives "t(a)
// left t(b) using(id) cross t(c)". Only a NestedJoin adds parentheses.
std::string table_with_joins_text(const TableWithJoins& item) {
  std::string out = factor_text(item.relation);
  for (const Join& join : item.joins) {
    out += std::string(" ") + join_kind_text(join.kind) + " " + factor_text(join.relation) +
           constraint_text(join.constraint);
  }
  return out;
}

// The brackets stay for an empty list, which prints as "[]".
std::string list_text(const std::vector<TableWithJoins>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + table_with_joins_text(items[i]);
  return out + "]";
}

// Items are separated by spaces here, not by commas as in list_text: "[a b]".
std::string exprs_text(const std::vector<ExprPtr>& exprs) {
  std::string out = "[";
  for (std::size_t i = 0; i < exprs.size(); ++i) out += (i ? " " : "") + expr_text(exprs[i]);
  return out + "]";
}

std::string body_text(const QueryBody& body);

// A clause is printed only when it is present, so a lone star gives "select([*])" and a missing
// where leaves no trace.
std::string select_text(const Select& select) {
  std::string out = "select([";
  for (std::size_t i = 0; i < select.projection.size(); ++i) {
    if (i) out += ", ";
    out += std::visit(Overloaded{
                          [](const ExprItem& e) { return expr_text(e.expr) + alias_text(e.alias); },
                          [](const Wildcard&) { return std::string("*"); },
                          [](const QualifiedWildcard& w) { return path_text(w.qualifier) + ".*"; },
                      },
                      select.projection[i]);
  }
  out += "]";
  if (!select.from.empty()) out += " from " + list_text(select.from);
  if (select.where) out += " where " + expr_text(select.where);
  if (!select.group_by.empty()) out += " group " + exprs_text(select.group_by);
  return out + ")";
}

// A set operation prints its name before both sides, as in "union(select([a]), select([b]))", so
// the nesting shows how a chain was grouped. A parenthesized query keeps its own pair of
// parentheses.
std::string body_text(const QueryBody& body) {
  return std::visit(Overloaded{
                        [](const Select& s) { return select_text(s); },
                        [](const std::unique_ptr<SetOperation>& op) {
                          // An operator that is neither union nor except falls through to
                          // "intersect".
                          const char* name = op->op == SetOperator::kUnion    ? "union"
                                             : op->op == SetOperator::kExcept ? "except"
                                                                              : "intersect";
                          return std::string(name) + "(" + body_text(op->left) + ", " + body_text(op->right) + ")";
                        },
                        [](const QueryPtr& q) { return "(" + query_text(q) + ")"; },
                        [](const OtherQueryBody&) { return std::string("values"); },
                    },
                    body);
}

// Ends with a space so it can be put straight before a body: "with[x=select([a])] select([b])".
// Without any CTE it is empty and adds no space.
std::string with_text(const std::vector<Cte>& with) {
  if (with.empty()) return "";
  std::string out = "with[";
  for (std::size_t i = 0; i < with.size(); ++i) {
    out += (i ? ", " : "") + with[i].name + "=" + query_text(with[i].query);
  }
  return out + "] ";
}

}  // namespace

std::string tree_text(const Query& query) { return with_text(query.with) + body_text(query.body); }

// Operators come first and each compound is parenthesized, so precedence can be read from the
// nesting: a = b AND c < d gives "(and (= a b) (op c d))". Kinds gathered under OtherExpr print
// only their kind in angle brackets, so two different literals both give "<literal>".
std::string tree_text(const Expr& expr) {
  return std::visit(
      Overloaded{
          [](const Identifier& e) { return e.name; },
          [](const CompoundIdentifier& e) { return path_text(e.parts); },
          [](const BinaryExpr& e) {
            // Only and, or and equals have their own text; the others share "op", so a < b and a >
            // b print alike.
            const char* op = e.op == BinaryOperator::kAnd      ? "and"
                             : e.op == BinaryOperator::kOr     ? "or"
                             : e.op == BinaryOperator::kEquals ? "="
                                                               : "op";
            return std::string("(") + op + " " + expr_text(e.left) + " " + expr_text(e.right) + ")";
          },
          [](const UnaryExpr& e) { return "(unary " + expr_text(e.operand) + ")"; },
          [](const IsNullExpr& e) { return "(isnull " + expr_text(e.operand) + ")"; },
          [](const InListExpr& e) { return "(in " + expr_text(e.operand) + " " + exprs_text(e.items) + ")"; },
          [](const InSubqueryExpr& e) { return "(in " + expr_text(e.operand) + " " + query_text(e.query) + ")"; },
          [](const BetweenExpr& e) {
            return "(between " + expr_text(e.operand) + " " + expr_text(e.low) + " " + expr_text(e.high) + ")";
          },
          [](const CastExpr& e) { return "(cast " + expr_text(e.operand) + ")"; },
          [](const NestedExpr& e) { return "(nested " + expr_text(e.inner) + ")"; },
          [](const FunctionCall& e) {
            std::string out = path_text(e.name) + "(";
            for (std::size_t i = 0; i < e.args.size(); ++i) {
              if (i) out += " ";
              const FunctionArg& arg = e.args[i];
              // A star has no value to print. A named argument is marked with "named:" before its
              // value, but the name itself is left out, so f(a, x => b) gives "f(a named:b)".
              out += arg.kind == FunctionArgKind::kStar    ? "*"
                     : arg.kind == FunctionArgKind::kNamed ? "named:" + expr_text(arg.value)
                                                           : expr_text(arg.value);
            }
            return out + ")";
          },
          [](const CaseExpr& e) {
            std::string out = "(case";
            if (e.operand) out += " " + expr_text(e.operand);
            // Conditions and results are parallel lists: each condition needs a result at the same
            // index.
            for (std::size_t i = 0; i < e.conditions.size(); ++i) {
              out += " when " + expr_text(e.conditions[i]) + " then " + expr_text(e.results[i]);
            }
            if (e.else_result) out += " else " + expr_text(e.else_result);
            return out + ")";
          },
          [](const ExistsExpr& e) { return "(exists " + query_text(e.query) + ")"; },
          [](const SubqueryExpr& e) { return "(subquery " + query_text(e.query) + ")"; },
          [](const OtherExpr& e) { return std::string("<") + other_kind_text(e.kind) + ">"; },
      },
      expr.node);
}

// The with prefix goes before the statement word, outside its parentheses. For a plain query,
// tree_text(Query) adds it, so it isn't added again here.
std::string tree_text(const Statement& statement) {
  return std::visit(
      Overloaded{
          [](const QueryStatement& s) { return tree_text(s.query); },
          [](const InsertStatement& s) {
            return with_text(s.with) + "insert(" + path_text(s.table) + alias_text(s.alias) + " " +
                   query_text(s.source) + ")";
          },
          [](const UpdateStatement& s) {
            std::string out = with_text(s.with) + "update(" + list_text(s.targets);
            if (!s.from.empty()) out += " from " + list_text(s.from);
            if (s.where) out += " where " + expr_text(s.where);
            return out + ")";
          },
          [](const DeleteStatement& s) {
            std::string out = with_text(s.with) + "delete(";
            // The target list appears only when the statement names its targets apart from the
            // from list. Targets a and b over the same two tables give "delete(targets[a b] [t(a),
            // t(b)])".
            if (!s.targets.empty()) {
              out += "targets[";
              for (std::size_t i = 0; i < s.targets.size(); ++i) out += (i ? " " : "") + path_text(s.targets[i]);
              out += "] ";
            }
            out += list_text(s.from);
            if (s.where) out += " where " + expr_text(s.where);
            return out + ")";
          },
          [](const OtherStatement&) { return std::string("other"); },
      },
      statement);
}

// An empty list gives an empty string, and a single statement has no separator.
std::string tree_text(const std::vector<Statement>& statements) {
  std::string out;
  for (std::size_t i = 0; i < statements.size(); ++i) out += (i ? "; " : "") + tree_text(statements[i]);
  return out;
}

}  // namespace quorvel::testing
