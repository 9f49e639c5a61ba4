#include "ai/sql_check/sql_name_walk.hpp"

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

  // Set operations walk their left side, then their right side.
  void walk_set_expr(const QueryBody& body) {
    if (const auto* select = std::get_if<Select>(&body)) {
      walk_select(*select);
    } else if (const auto* operation = std::get_if<std::unique_ptr<SetOperation>>(&body)) {
      walk_set_expr((*operation)->left);
      walk_set_expr((*operation)->right);
    } else if (const auto* inner = std::get_if<QueryPtr>(&body)) {
      walk_query(**inner);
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

  void walk_expr(const Expr& expr) {
    std::visit([this](const auto& node) { walk_node(node); }, expr.node);
  }

  void walk_node(const Identifier& node) { collector_.column_refs.push_back(ColumnRef{{}, node.name}); }

  // a.b is qualifier a, column b; a longer name s.t.c takes all but its
  // last part as the qualifier (s.t), which resolves when the FROM clause
  // wrote the table so.
  void walk_node(const CompoundIdentifier& node) {
    NamePath qualifier(node.parts.begin(), node.parts.end() - 1);
    collector_.column_refs.push_back(ColumnRef{join_object_name(qualifier), node.parts.back()});
  }

  void walk_node(const IsNullExpr& node) { walk_expr(*node.operand); }
  void walk_node(const InListExpr& node) {
    walk_expr(*node.operand);
    for (const ExprPtr& item : node.items) walk_expr(*item);
  }
  void walk_node(const BetweenExpr& node) {
    walk_expr(*node.operand);
    walk_expr(*node.low);
    walk_expr(*node.high);
  }
  void walk_node(const BinaryExpr& node) {
    walk_expr(*node.left);
    walk_expr(*node.right);
  }
  void walk_node(const UnaryExpr& node) { walk_expr(*node.operand); }
  void walk_node(const CastExpr& node) { walk_expr(*node.operand); }
  void walk_node(const NestedExpr& node) { walk_expr(*node.inner); }
  void walk_node(const FunctionCall& node) {
    for (const FunctionArg& arg : node.args) {
      if (arg.kind == FunctionArgKind::kUnnamed) walk_expr(*arg.value);
    }
  }
  void walk_node(const CaseExpr& node) {
    if (node.operand) walk_expr(*node.operand);
    for (std::size_t i = 0; i < node.conditions.size() && i < node.results.size(); ++i) {
      walk_expr(*node.conditions[i]);
      walk_expr(*node.results[i]);
    }
    if (node.else_result) walk_expr(*node.else_result);
  }
  void walk_node(const ExistsExpr& node) { walk_query(*node.query); }
  void walk_node(const SubqueryExpr& node) { walk_query(*node.query); }
  // IN (subquery) and the kinds kept as OtherExpr are not followed.
  void walk_node(const InSubqueryExpr&) {}
  void walk_node(const OtherExpr&) {}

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
