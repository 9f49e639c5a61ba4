#pragma once
// A compact text of a statement tree, so that parser tests compare whole
// trees in one line: "select([a.b as x] from [t(s.orders as o) inner t(c) on
// (= o.id c.id)] where (isnull x))".

#include <string>
#include <vector>

#include "sql_parse/sql_tree.hpp"

namespace quorvel::testing {

std::string tree_text(const sql_parse::Statement& statement);
std::string tree_text(const sql_parse::Expr& expr);
std::string tree_text(const sql_parse::Query& query);

// The statements' texts joined with "; ".
std::string tree_text(const std::vector<sql_parse::Statement>& statements);

}  // namespace quorvel::testing
