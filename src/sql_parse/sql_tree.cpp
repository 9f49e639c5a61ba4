/*
 * Frees expression trees and chains of set operations with a loop, so that a long chain cannot
 * exhaust the call stack. Each destructor moves the children out of its node into a local list,
 * then takes nodes from that list and empties them in turn. A node is therefore already without
 * listed children when its own destructor runs.
 */
#include "sql_parse/sql_tree.hpp"

namespace quorvel::sql_parse {
namespace {

using Parts = std::vector<ExprPtr>;

void detach(ExprPtr& part, Parts& parts) {
  // The move leaves `part` null, so a second pass over the same node finds nothing. Absent parts
  // are skipped because ~Expr dereferences each entry unchecked.
  if (part) parts.push_back(std::move(part));
}

void detach_all(std::vector<ExprPtr>& list, Parts& parts) {
  for (ExprPtr& part : list) detach(part, parts);
  list.clear();
}

// std::visit needs an overload for each alternative of Expr::node. A new child pointer in an
// existing node must be added by hand, or it is freed recursively.
void detach_node(Identifier&, Parts&) {}
void detach_node(CompoundIdentifier&, Parts&) {}
void detach_node(OtherExpr&, Parts&) {}
// Their queries nest only inside brackets, which the parser counts.
void detach_node(ExistsExpr&, Parts&) {}
void detach_node(SubqueryExpr&, Parts&) {}
void detach_node(InSubqueryExpr& node, Parts& parts) { detach(node.operand, parts); }
void detach_node(BinaryExpr& node, Parts& parts) {
  detach(node.left, parts);
  detach(node.right, parts);
}
void detach_node(UnaryExpr& node, Parts& parts) { detach(node.operand, parts); }
void detach_node(IsNullExpr& node, Parts& parts) { detach(node.operand, parts); }
void detach_node(CastExpr& node, Parts& parts) { detach(node.operand, parts); }
void detach_node(NestedExpr& node, Parts& parts) { detach(node.inner, parts); }
void detach_node(InListExpr& node, Parts& parts) {
  detach(node.operand, parts);
  detach_all(node.items, parts);
}
void detach_node(BetweenExpr& node, Parts& parts) {
  detach(node.operand, parts);
  detach(node.low, parts);
  detach(node.high, parts);
}
void detach_node(FunctionCall& node, Parts& parts) {
  for (FunctionArg& arg : node.args) detach(arg.value, parts);
}
void detach_node(CaseExpr& node, Parts& parts) {
  detach(node.operand, parts);
  detach_all(node.conditions, parts);
  detach_all(node.results, parts);
  detach(node.else_result, parts);
}

void detach_parts(Expr& expr, Parts& parts) {
  std::visit([&parts](auto& node) { detach_node(node, parts); }, expr.node);
}

using Operations = std::vector<std::unique_ptr<SetOperation>>;

void detach_operation(QueryBody& body, Operations& operations) {
  if (auto* operation = std::get_if<std::unique_ptr<SetOperation>>(&body)) {
    // An emptied side still holds this alternative, but null, when the operation's own destructor
    // looks again.
    if (*operation) operations.push_back(std::move(*operation));
  }
}

}  // namespace

Expr::~Expr() {
  Parts parts;
  detach_parts(*this, parts);
  while (!parts.empty()) {
    // For (a OR b) OR c the list starts as [a OR b, c]; c goes first, then a OR b adds a and b
    // before it is freed.
    ExprPtr part = std::move(parts.back());
    parts.pop_back();
    detach_parts(*part, parts);
  }
}

SetOperation::~SetOperation() {
  Operations operations;
  detach_operation(left, operations);
  detach_operation(right, operations);
  while (!operations.empty()) {
    std::unique_ptr<SetOperation> operation = std::move(operations.back());
    operations.pop_back();
    detach_operation(operation->left, operations);
    detach_operation(operation->right, operations);
  }
}

}  // namespace quorvel::sql_parse
