/*
 * Compares the joins of a query with the foreign keys of the schema index and words each mismatch
 * as a message. It works in two stages: analyse_join_constraint reads one join's condition into
 * its record using the names as written, and check_joins later resolves those names to tables and
 * consults the relation graph. Directly related tables are held to their key columns; others are
 * tested for a column that points elsewhere, then for a path through tables in between. A join
 * with a side that does not resolve is passed over.
 */
#include "ai/sql_check/join_checks.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/ascii_text.hpp"
#include "schema_index/relation_graph.hpp"

namespace quorvel::ai {
namespace {

using namespace sql_parse;
using core::equals_ignoring_ascii_case;

// One foreign-key link turned to the join's direction, whichever table declares the key. If
// orders.client_id points to clients.id, a join from clients to orders has left_column id and
// right_column client_id.
struct FkColumnPair {
  std::string left_column{};   // on the side of the left table
  std::string right_column{};  // on the side of the right table
};

struct ColumnParts {
  std::string qualifier{};
  std::string column{};
};

// Peels every layer, so ((a.x)) is seen as a.x. The result refers into the caller's tree and must
// not outlive it.
const Expr& without_parentheses(const Expr& expr) {
  const Expr* inner = &expr;
  while (const auto* nested = std::get_if<NestedExpr>(&inner->node)) inner = nested->inner.get();
  return *inner;
}

// a.b (and the first two parts of longer names); nothing else.
std::optional<ColumnParts> column_parts(const Expr& expr) {
  const auto* compound = std::get_if<CompoundIdentifier>(&without_parentheses(expr).node);
  if (compound == nullptr || compound->parts.size() < 2) return std::nullopt;
  return ColumnParts{compound->parts[0], compound->parts[1]};
}

// The column equalities between the two sides anywhere in an AND/OR tree,
// in the order they are written. The tree waits on a stack: a condition of
// many ORs nests as deep as it is long.
void collect_equality_pairs(const Expr& condition, const std::string& left, const std::string& right,
                            std::vector<JoinColumnPair>& pairs) {
  auto names_a_side = [&](const std::string& qualifier) {
    return equals_ignoring_ascii_case(qualifier, left) || equals_ignoring_ascii_case(qualifier, right);
  };
  std::vector<const Expr*> pending{&condition};
  while (!pending.empty()) {
    const Expr& expr = without_parentheses(*pending.back());
    pending.pop_back();
    const auto* binary = std::get_if<BinaryExpr>(&expr.node);
    if (binary == nullptr) continue;
    if (binary->op == BinaryOperator::kAnd || binary->op == BinaryOperator::kOr) {
      // The right side is pushed first so that the left one is popped first, which keeps the pairs
      // in written order.
      pending.push_back(binary->right.get());
      pending.push_back(binary->left.get());
      continue;
    }
    if (binary->op != BinaryOperator::kEquals) continue;
    const auto x = column_parts(*binary->left);
    const auto y = column_parts(*binary->right);
    // In o.client_id = c.id AND o.kind = 3, the second equality has a literal on one side and is
    // dropped here.
    if (!x || !y) continue;
    if (!names_a_side(x->qualifier) || !names_a_side(y->qualifier)) continue;
    // An equality within one side, such as o.a = o.b, filters that table and links nothing.
    if (equals_ignoring_ascii_case(x->qualifier, y->qualifier)) continue;
    pairs.push_back(JoinColumnPair{x->qualifier, x->column, y->qualifier, y->column});
  }
}

// Whether a column (or a call or subquery that may read one) appears
// anywhere in the expression, searched from a stack for the same reason.
bool expression_compares_columns(const Expr& root) {
  std::vector<const Expr*> pending{&root};
  while (!pending.empty()) {
    const Expr& expr = *pending.back();
    pending.pop_back();
    const bool found = std::visit(
        [&pending](const auto& node) -> bool {
          using Node = std::decay_t<decltype(node)>;
          // One such node settles the answer, so o.id = 5 counts although it links no two tables.
          // ON 1 = 1 holds only literals, and the stack runs empty.
          if constexpr (std::is_same_v<Node, Identifier> || std::is_same_v<Node, CompoundIdentifier> ||
                        std::is_same_v<Node, FunctionCall> || std::is_same_v<Node, SubqueryExpr> ||
                        std::is_same_v<Node, InSubqueryExpr>) {
            return true;
          } else if constexpr (std::is_same_v<Node, BinaryExpr>) {
            pending.insert(pending.end(), {node.left.get(), node.right.get()});
          } else if constexpr (std::is_same_v<Node, BetweenExpr>) {
            pending.insert(pending.end(), {node.operand.get(), node.low.get(), node.high.get()});
          } else if constexpr (std::is_same_v<Node, NestedExpr>) {
            pending.push_back(node.inner.get());
          } else if constexpr (std::is_same_v<Node, UnaryExpr> || std::is_same_v<Node, CastExpr>) {
            pending.push_back(node.operand.get());
          }
          return false;
        },
        expr.node);
    if (found) return true;
  }
  return false;
}

const std::string* resolved_value(const ResolvedNames& resolved, const std::string& name) {
  const auto found = resolved.find(name);
  return found == resolved.end() ? nullptr : &found->second;
}

const schema_index::GraphNode* graph_node_of(const schema_index::SchemaRagIndex& index, const std::string& key) {
  const auto found = index.graph.find(key);
  return found == index.graph.end() ? nullptr : &found->second;
}

// Either table may declare the key, so parents and children both count as a direct relation. The
// answer selects which of the two checks a join gets.
bool relations_include_table(const schema_index::GraphNode& node, const std::string& table) {
  for (const auto* relations : {&node.parents, &node.children}) {
    for (const schema_index::FkRelation& relation : *relations) {
      if (equals_ignoring_ascii_case(relation.table, table)) return true;
    }
  }
  return false;
}

std::string format_fk_pairs(const std::string& la, const std::string& ra, const std::vector<FkColumnPair>& pairs) {
  std::string out;
  for (const FkColumnPair& pair : pairs) {
    if (!out.empty()) out += " | ";
    out += fmt::format("{}.{} = {}.{}", la, pair.left_column, ra, pair.right_column);
  }
  return out;
}

// The pair's columns as (column on la's side, column on ra's side), when
// its qualifiers resolve to la and ra in either order.
std::optional<std::pair<std::string, std::string>> oriented_columns(const JoinColumnPair& pair,
                                                                    const ResolvedNames& resolved,
                                                                    const std::string& la, const std::string& ra) {
  const std::string* first = resolved_value(resolved, pair.left_qualifier);
  const std::string* second = resolved_value(resolved, pair.right_qualifier);
  if (first == nullptr || second == nullptr) return std::nullopt;
  if (equals_ignoring_ascii_case(*first, la) && equals_ignoring_ascii_case(*second, ra)) {
    return std::pair{pair.left_column, pair.right_column};
  }
  // The equality may be written the other way round: with la orders and ra clients, c.id =
  // o.client_id comes in as (id, client_id) and goes out as (client_id, id).
  if (equals_ignoring_ascii_case(*first, ra) && equals_ignoring_ascii_case(*second, la)) {
    return std::pair{pair.right_column, pair.left_column};
  }
  return std::nullopt;
}

// Directly related tables: the join must use one of their foreign-key
// pairs. The finding, or none.
std::optional<std::string> check_foreign_key_pair(const JoinRecord& record, const ResolvedNames& resolved,
                                                  const schema_index::GraphNode& left_node, const std::string& la,
                                                  const std::string& ra) {
  std::vector<FkColumnPair> expected;
  for (const schema_index::FkRelation& relation : left_node.parents) {
    if (equals_ignoring_ascii_case(relation.table, ra)) expected.push_back({relation.from, relation.to});
  }
  // In a child relation, from is the other table's column and to is this table's, so the two are
  // swapped to keep la's column first.
  for (const schema_index::FkRelation& relation : left_node.children) {
    if (equals_ignoring_ascii_case(relation.table, ra)) expected.push_back({relation.to, relation.from});
  }
  // Without equality pairs there is nothing to hold against the key: a condition such as o.day >
  // c.day ends here with no finding.
  if (expected.empty() || record.pairs.empty()) return std::nullopt;
  for (const JoinColumnPair& pair : record.pairs) {
    const auto columns = oriented_columns(pair, resolved, la, ra);
    if (!columns) continue;
    for (const FkColumnPair& fk : expected) {
      if (equals_ignoring_ascii_case(fk.left_column, columns->first) &&
          equals_ignoring_ascii_case(fk.right_column, columns->second)) {
        // One matching pair is enough, whatever other equalities the ON holds.
        return std::nullopt;
      }
    }
  }
  return fmt::format("Join column mismatch: '{}' and '{}' are related, but ON does not use a foreign-key pair. "
                     "Expected one of: {}",
                     la, ra, format_fk_pairs(la, ra, expected));
}

// One side of an equality: column `c` of table `t` compared with table
// `o`. A finding when `c` references another table than `o` while `o` has
// a child whose same-named column points to it.
std::optional<std::string> misuse_of_side(const schema_index::SchemaRagIndex& index, const std::string& t,
                                          const std::string& c, const std::string& o) {
  const schema_index::GraphNode* t_node = graph_node_of(index, t);
  if (t_node == nullptr) return std::nullopt;
  const schema_index::FkRelation* reference = nullptr;
  for (const schema_index::FkRelation& relation : t_node->parents) {
    if (equals_ignoring_ascii_case(relation.from, c)) {
      reference = &relation;
      break;
    }
  }
  // A column that references nothing, or references o itself, is not misplaced.
  if (reference == nullptr || equals_ignoring_ascii_case(reference->table, o)) return std::nullopt;
  const schema_index::GraphNode* o_node = graph_node_of(index, o);
  if (o_node == nullptr) return std::nullopt;
  // Say orders.status_id points to order_status but is joined to invoice_status, while
  // invoices.status_id points to invoice_status.id. The finding then names order_status as the
  // real target and proposes invoice_status.id = invoices.status_id.
  for (const schema_index::FkRelation& child : o_node->children) {
    if (!equals_ignoring_ascii_case(child.from, c)) continue;
    return fmt::format("Join mismatch: {0}.{1} references {2}, not {3}. The table whose {1} points to {3} is {4} "
                       "\xE2\x80\x94 join {3}.{5} = {6}.{1}.",
                       t, c, reference->table, o, child.table, child.to, child.table);
  }
  return std::nullopt;
}

// Tables not directly related: a foreign-key column joined to the wrong
// table, else the path through the tables between them.
std::optional<std::string> check_unrelated_join(const JoinRecord& record, const ResolvedNames& resolved,
                                                const schema_index::SchemaRagIndex& index, const std::string& la,
                                                const std::string& ra) {
  for (const JoinColumnPair& pair : record.pairs) {
    if (!oriented_columns(pair, resolved, la, ra)) continue;
    // Neither pointer can be null, since oriented_columns has just resolved both qualifiers.
    const std::string& left_table = *resolved_value(resolved, pair.left_qualifier);
    const std::string& right_table = *resolved_value(resolved, pair.right_qualifier);
    // Either operand may be the foreign-key column, so each is tried in turn. A hit returns before
    // the path search because it names the exact column at fault.
    if (auto finding = misuse_of_side(index, left_table, pair.left_column, right_table)) return finding;
    if (auto finding = misuse_of_side(index, right_table, pair.right_column, left_table)) return finding;
  }
  const auto path = schema_index::find_join_path(index, la, ra);
  // The message needs at least one table in between, as in orders, order_items, products. When no
  // path exists there is no route to suggest and nothing is reported.
  if (!path || path->size() <= 2) return std::nullopt;
  std::string chain;
  for (const std::string& table : *path) {
    if (!chain.empty()) chain += " \xE2\x86\x92 ";
    chain += table;
  }
  return fmt::format("Join path error: '{}' and '{}' are not directly related. Join through the FK path: {}", la,
                     ra, chain);
}

}  // namespace

// The record's left and right must be set before the call, because pairs are matched against them.
// The two results are independent: o.total > c.credit yields no pair, yet it counts as comparing
// columns.
void analyse_join_constraint(JoinRecord& record, const Join& join) {
  record.pairs.clear();
  if (join.kind == JoinKind::kOuterApply) {
    record.compares_columns = false;
    return;
  }
  if (const auto* on = std::get_if<OnConstraint>(&join.constraint)) {
    collect_equality_pairs(*on->condition, record.left, record.right, record.pairs);
    record.compares_columns = expression_compares_columns(*on->condition);
  } else if (const auto* columns = std::get_if<UsingConstraint>(&join.constraint)) {
    for (const std::string& column : columns->columns) {
      // USING (client_id) means left.client_id = right.client_id, so it is stored as that equality
      // and goes through the same checks as an ON.
      record.pairs.push_back(JoinColumnPair{record.left, column, record.right, column});
    }
    record.compares_columns = !columns->columns.empty();
  } else {
    // With neither ON nor USING there is no condition to judge, so the join escapes the no-columns
    // finding. Having no pairs, it also passes the foreign-key check, but the path check still
    // applies.
    record.compares_columns = true;
  }
}

void check_joins(const std::vector<JoinRecord>& records, const ResolvedNames& resolved,
                 const schema_index::SchemaRagIndex& index, std::vector<std::string>& errors) {
  if (resolved.empty()) return;
  for (const JoinRecord& record : records) {
    const std::string* la = resolved_value(resolved, record.left);
    const std::string* ra = resolved_value(resolved, record.right);
    if (la == nullptr || ra == nullptr) continue;
    // Tested before the index lookups, so it also covers resolved names that the index lacks. This
    // message shows the names as written; the later ones show the resolved tables.
    if (!record.compares_columns) {
      errors.push_back(fmt::format(
          "Join mismatch: the ON between '{}' and '{}' compares no columns (ON 1=1 or similar), so every row of one "
          "is paired with every row of the other and any SUM/COUNT is multiplied by the whole table. Join them "
          "through the foreign-key path the schema declares, or do not join them at all.",
          record.left, record.right));
      continue;
    }
    // In a self-join both sides resolve to the same table, so oriented_columns could not tell
    // which column belongs to which side.
    if (equals_ignoring_ascii_case(*la, *ra)) continue;
    // A table absent from the list or the graph has no known keys to judge by, so the join is
    // skipped. The dereference of graph_node_of below relies on this test.
    if (!schema_index::index_has_table(index.tables, *la) || !schema_index::index_has_table(index.tables, *ra) ||
        !schema_index::graph_has_table(index.graph, *la) || !schema_index::graph_has_table(index.graph, *ra)) {
      continue;
    }
    const schema_index::GraphNode& left_node = *graph_node_of(index, *la);
    const std::optional<std::string> finding =
        relations_include_table(left_node, *ra) ? check_foreign_key_pair(record, resolved, left_node, *la, *ra)
                                                : check_unrelated_join(record, resolved, index, *la, *ra);
    if (finding) errors.push_back(*finding);
  }
}

}  // namespace quorvel::ai
