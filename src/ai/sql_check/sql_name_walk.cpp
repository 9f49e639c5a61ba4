#include "ai/sql_check/sql_name_walk.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "core/ascii_text.hpp"

namespace quorvel::ai {
namespace {

using namespace sql_parse;

class NameWalk {
 public:
  explicit NameWalk(SqlNameCollector& collector) : collector_(collector) {}

  void walk_statement(const Statement& statement) {
    std::visit([this](const auto& node) { walk(node); }, statement);
  }

 private:
  void walk(const QueryStatement& statement) { walk_query(statement.query); }
  void walk(const OtherStatement&) {}

  void walk(const InsertStatement& insert) {
    walk_ctes(insert.with);
    register_table(join_object_name(insert.table), insert.alias);
    if (insert.source) walk_query(*insert.source);
  }

  // The FROM list of PostgreSQL and SQLite is walked like the targets, so
  // that its tables are known to the WHERE condition.
  void walk(const UpdateStatement& update) {
    walk_ctes(update.with);
    for (const TableWithJoins& target : update.targets) walk_table_with_joins(target);
    for (const TableWithJoins& item : update.from) walk_table_with_joins(item);
    if (update.where) walk_expr(*update.where);
  }

  // A multi-table delete list names the FROM clause's relations, aliases
  // included (DELETE o FROM orders o …): a listed name that the FROM clause
  // introduced resolves there; only the others are taken as tables.
  void walk(const DeleteStatement& removal) {
    walk_ctes(removal.with);
    std::unordered_set<std::string> introduced;
    introduced_ = &introduced;
    for (const TableWithJoins& item : removal.from) walk_table_with_joins(item);
    introduced_ = nullptr;
    for (const NamePath& target : removal.targets) {
      const std::string name = join_object_name(target);
      if (!introduced.contains(name)) register_table(name, std::nullopt);
    }
    if (removal.where) walk_expr(*removal.where);
  }

  void walk_ctes(const std::vector<Cte>& ctes) {
    for (const Cte& cte : ctes) {
      collector_.cte_names.insert(core::ascii_lower(cte.name));
      walk_query(*cte.query);
    }
  }

  void walk_query(const Query& query) {
    walk_ctes(query.with);
    walk_set_expr(query.body);
  }

  // Set operations walk their left side, then their right side. A chain of
  // them nests as deep as it is long, so the sides wait on a stack rather
  // than in a recursion.
  void walk_set_expr(const QueryBody& root) {
    std::vector<const QueryBody*> pending{&root};
    while (!pending.empty()) {
      const QueryBody& body = *pending.back();
      pending.pop_back();
      if (const auto* select = std::get_if<Select>(&body)) {
        walk_select(*select);
      } else if (const auto* operation = std::get_if<std::unique_ptr<SetOperation>>(&body)) {
        pending.push_back(&(*operation)->right);
        pending.push_back(&(*operation)->left);
      } else if (const auto* inner = std::get_if<QueryPtr>(&body)) {
        walk_query(**inner);
      }
    }
  }

  // A qualified star (t.*) adds nothing: it names a relation that the FROM
  // clause already registers.
  void walk_select(const Select& select) {
    for (const TableWithJoins& item : select.from) walk_table_with_joins(item);
    for (const SelectItem& item : select.projection) {
      const auto* expr_item = std::get_if<ExprItem>(&item);
      if (expr_item == nullptr) continue;
      walk_expr(*expr_item->expr);
      if (expr_item->alias) collector_.select_aliases.insert(core::ascii_lower(*expr_item->alias));
    }
    if (select.where) walk_expr(*select.where);
    for (const ExprPtr& expr : select.group_by) walk_expr(*expr);
  }

  std::optional<std::string> walk_table_with_joins(const TableWithJoins& item) {
    std::optional<std::string> current = relation_name(item.relation);
    for (const Join& join : item.joins) {
      const std::optional<std::string> left = current;
      const std::optional<std::string> right = relation_name(join.relation);
      std::optional<JoinRecord> record;
      if (left && right && join.kind != JoinKind::kCross && join.kind != JoinKind::kCrossApply) {
        record = JoinRecord{*left, *right, {}, false};
        analyse_join_constraint(*record, join);
      }
      if (const auto* on = std::get_if<OnConstraint>(&join.constraint)) {
        walk_expr(*on->condition);
      } else if (const auto* columns = std::get_if<UsingConstraint>(&join.constraint)) {
        for (const std::string& column : columns->columns) collector_.column_refs.push_back(ColumnRef{{}, column});
      }
      if (record) collector_.join_records.push_back(std::move(*record));
      if (right) current = right;
    }
    return current;
  }

  std::optional<std::string> relation_name(const TableFactor& factor) {
    if (const auto* table = std::get_if<TableRef>(&factor)) {
      const std::string name = join_object_name(table->name);
      register_table(name, table->alias);
      return table->alias ? *table->alias : last_name_segment(name);
    }
    if (const auto* derived = std::get_if<DerivedTable>(&factor)) {
      walk_query(*derived->query);
      if (!derived->alias) return std::nullopt;
      set_relation(*derived->alias, *derived->alias);
      return derived->alias;
    }
    if (const auto* nested = std::get_if<NestedJoin>(&factor)) {
      const std::optional<std::string> inner = walk_table_with_joins(*nested->inner);
      if (!nested->alias) return inner;
      const std::string* stands_for = inner ? collector_.relation_names.find(*inner) : nullptr;
      set_relation(*nested->alias, stands_for ? *stands_for : *nested->alias);
      return nested->alias;
    }
    return std::nullopt;
  }

  void register_table(const std::string& name, const std::optional<std::string>& alias) {
    const std::string bare = last_name_segment(name);
    const std::string key_name = alias ? *alias : bare;
    if (is_cte_name(collector_, name) || is_cte_name(collector_, bare)) {
      set_relation(key_name, bare);
      set_relation(bare, bare);
      return;
    }
    collector_.table_names.insert(name);
    set_relation(name, name);
    set_relation(bare, name);
    set_relation(key_name, name);
  }

  void set_relation(const std::string& key, const std::string& value) {
    collector_.relation_names.set(key, value);
    if (introduced_ != nullptr) introduced_->insert(key);
  }

  // Parts are walked in the order they are written, from a stack: operator
  // chains (a OR b OR …, a::t::u) nest as deep as they are long.
  void walk_expr(const Expr& root) {
    std::vector<const Expr*> pending{&root};
    while (!pending.empty()) {
      const Expr& expr = *pending.back();
      pending.pop_back();
      std::visit([this, &pending](const auto& node) { walk_node(node, pending); }, expr.node);
    }
  }

  using Pending = std::vector<const Expr*>;

  // Pushed last first, so that the first part is walked first.
  static void walk_later(Pending& pending, std::initializer_list<const Expr*> parts) {
    for (auto part = std::rbegin(parts); part != std::rend(parts); ++part) pending.push_back(*part);
  }

  void walk_node(const Identifier& node, Pending&) { collector_.column_refs.push_back(ColumnRef{{}, node.name}); }

  // a.b is qualifier a, column b; a longer name s.t.c takes all but its
  // last part as the qualifier (s.t), which resolves when the FROM clause
  // wrote the table so.
  void walk_node(const CompoundIdentifier& node, Pending&) {
    NamePath qualifier(node.parts.begin(), node.parts.end() - 1);
    collector_.column_refs.push_back(ColumnRef{join_object_name(qualifier), node.parts.back()});
  }

  void walk_node(const IsNullExpr& node, Pending& pending) { pending.push_back(node.operand.get()); }
  void walk_node(const InListExpr& node, Pending& pending) {
    for (auto item = node.items.rbegin(); item != node.items.rend(); ++item) pending.push_back(item->get());
    pending.push_back(node.operand.get());
  }
  void walk_node(const BetweenExpr& node, Pending& pending) {
    walk_later(pending, {node.operand.get(), node.low.get(), node.high.get()});
  }
  void walk_node(const BinaryExpr& node, Pending& pending) {
    walk_later(pending, {node.left.get(), node.right.get()});
  }
  void walk_node(const UnaryExpr& node, Pending& pending) { pending.push_back(node.operand.get()); }
  void walk_node(const CastExpr& node, Pending& pending) { pending.push_back(node.operand.get()); }
  void walk_node(const NestedExpr& node, Pending& pending) { pending.push_back(node.inner.get()); }
  void walk_node(const FunctionCall& node, Pending& pending) {
    for (auto arg = node.args.rbegin(); arg != node.args.rend(); ++arg) {
      if (arg->kind == FunctionArgKind::kUnnamed) pending.push_back(arg->value.get());
    }
  }
  void walk_node(const CaseExpr& node, Pending& pending) {
    if (node.else_result) pending.push_back(node.else_result.get());
    for (std::size_t i = std::min(node.conditions.size(), node.results.size()); i > 0; --i) {
      walk_later(pending, {node.conditions[i - 1].get(), node.results[i - 1].get()});
    }
    if (node.operand) pending.push_back(node.operand.get());
  }
  void walk_node(const ExistsExpr& node, Pending&) { walk_query(*node.query); }
  void walk_node(const SubqueryExpr& node, Pending&) { walk_query(*node.query); }
  // IN (subquery) and the kinds kept as OtherExpr are not followed.
  void walk_node(const InSubqueryExpr&, Pending&) {}
  void walk_node(const OtherExpr&, Pending&) {}

  SqlNameCollector& collector_;
  // While a DELETE's FROM clause is walked: the relation names it sets.
  std::unordered_set<std::string>* introduced_ = nullptr;
};

}  // namespace

void OrderedNames::insert(const std::string& name) {
  if (members.insert(name).second) names.push_back(name);
}

void OrderedNameMap::set(const std::string& key, const std::string& value) {
  const auto [position, added] = positions.try_emplace(key, entries.size());
  if (added) {
    entries.emplace_back(key, value);
  } else {
    entries[position->second].second = value;
  }
}

const std::string* OrderedNameMap::find(const std::string& key) const {
  const auto found = positions.find(key);
  return found == positions.end() ? nullptr : &entries[found->second].second;
}

std::string join_object_name(const NamePath& parts) {
  std::string name;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) name.push_back('.');
    name += parts[i];
  }
  return name;
}

std::string last_name_segment(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool is_cte_name(const SqlNameCollector& collector, const std::string& name) {
  if (name.find('.') != std::string::npos) return false;
  return collector.cte_names.contains(core::ascii_lower(name));
}

void walk_statement(SqlNameCollector& collector, const Statement& statement) {
  NameWalk(collector).walk_statement(statement);
}

}  // namespace quorvel::ai
