#pragma once
// The parser's inside, shared by its source files (cursor and names,
// expressions, queries and FROM items, data changes, other statements);
// callers use sql_parser.hpp. One Parser reads one token list once.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_parse/sql_dialect.hpp"
#include "sql_parse/sql_tokenizer.hpp"
#include "sql_parse/sql_tree.hpp"

namespace quorvel::sql_parse {

// Whether `text` equals one of `options` exactly.
inline bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options) {
    if (text == option) return true;
  }
  return false;
}

// Binding strength of infix and postfix operators; higher binds tighter.
enum Precedence : int {
  kNone = 0,
  kOr = 1,
  kXor = 2,
  kAnd = 3,
  kNot = 4,
  kIs = 5,
  kComparison = 6,
  kLikeIn = 7,
  kOtherOperator = 8,
  kAdditive = 9,
  kMultiplicative = 10,
  kExponent = 11,
  kAtCollate = 12,
  kUnary = 13,
  kPostfix = 14,
};

class Parser {
 public:
  Parser(std::vector<Token> tokens, SqlDialect dialect);

  std::vector<Statement> parse_statements();

  // ---- cursor (parser.cpp) ----
  const Token& peek(std::size_t ahead = 0) const;
  const Token& advance();
  bool at_statement_end() const;  // ";" or the text's end
  bool peek_symbol(std::string_view symbol, std::size_t ahead = 0) const;
  bool peek_keyword(std::string_view keyword, std::size_t ahead = 0) const;
  bool peek_any_keyword(std::initializer_list<std::string_view> keywords, std::size_t ahead = 0) const;
  bool accept_symbol(std::string_view symbol);
  bool accept_keyword(std::string_view keyword);
  // Takes the keywords only when all of them follow, in order.
  bool accept_keywords(std::initializer_list<std::string_view> keywords);
  void expect_symbol(std::string_view symbol);
  void expect_keyword(std::string_view keyword);
  [[noreturn]] void fail_expected(std::string_view expected) const;
  SqlDialect dialect() const { return dialect_; }
  bool postgres() const { return dialect_ == SqlDialect::kPostgres; }
  bool mysql() const { return dialect_ == SqlDialect::kMysql; }
  bool sqlite() const { return dialect_ == SqlDialect::kSqlite; }

  // One nesting level for as long as it lives; throws past the limit.
  class Nesting {
   public:
    explicit Nesting(Parser& parser);
    ~Nesting();
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& parser_;
  };

  // ---- names (parser.cpp) ----
  // A word the dialect lets stand as a name, or a quoted identifier.
  bool peek_name(std::size_t ahead = 0) const;
  std::string parse_name(std::string_view expected = "an identifier");
  NamePath parse_name_path(std::string_view expected = "an identifier");
  // [AS] alias, where an alias without AS must not be a clause word.
  std::optional<std::string> parse_optional_alias();
  std::vector<std::string> parse_parenthesised_names();
  // Skips a bracketed run from the "(" or "[" at the cursor to its match.
  void skip_bracketed();
  // Skips tokens up to the statement's end, brackets balanced.
  void skip_to_statement_end();
  // Skips tokens up to the next top-level "," or ")" (or the statement's
  // end), brackets balanced.
  void skip_to_list_end();

  // ---- expressions (parse_expression.cpp) ----
  ExprPtr parse_expr();
  ExprPtr parse_expr_above(int precedence);
  std::vector<ExprPtr> parse_expr_list();
  void parse_order_by_list();
  void parse_window_spec_or_name();

  // ---- queries and FROM items (parse_query.cpp) ----
  bool peek_query_start(std::size_t ahead = 0) const;
  QueryPtr parse_query();
  // The rest of a query whose first operand is already read.
  QueryPtr finish_query(QueryBody first);
  std::vector<Cte> parse_with_clause();
  TableWithJoins parse_table_with_joins();
  std::vector<TableWithJoins> parse_from_list();

  // ---- statements (parse_dml.cpp, parse_definition.cpp) ----
  Statement parse_statement();
  Statement parse_other_statement();
  void parse_data_type();
  void parse_assignments();

 private:
  friend class Nesting;
  // expressions
  ExprPtr parse_prefix();
  ExprPtr parse_word_prefix();
  ExprPtr parse_parenthesised_prefix();
  ExprPtr parse_postfix(ExprPtr expr);
  ExprPtr parse_infix(ExprPtr left, int precedence);
  int next_infix_precedence() const;
  ExprPtr parse_name_or_call();
  ExprPtr parse_function_call(NamePath name);
  ExprPtr parse_special_function(std::string_view upper);
  ExprPtr parse_case();
  ExprPtr parse_interval();
  ExprPtr parse_in(ExprPtr operand);
  void parse_array_brackets();
  void parse_call_suffixes();
  // queries
  QueryBody parse_query_body(int precedence);
  QueryBody parse_query_primary();
  QueryBody continue_set_operations(QueryBody left, int precedence);
  void parse_query_tail();
  Select parse_select();
  void parse_select_modifiers();
  std::vector<SelectItem> parse_projection();
  SelectItem parse_select_item();
  TableFactor parse_table_factor();
  TableFactor parse_parenthesised_factor();
  void parse_table_hints();
  std::optional<Join> parse_join();
  JoinConstraint parse_join_constraint(JoinKind kind, bool natural, bool constraint_optional);
  void parse_values_rows();
  // data changes
  Statement parse_insert(std::vector<Cte> with);
  Statement parse_update(std::vector<Cte> with);
  Statement parse_delete(std::vector<Cte> with);
  Statement parse_with_statement();
  void parse_returning();
  void parse_on_conflict();
  // definitions and the rest
  Statement parse_create();
  void parse_create_table();
  bool names_then_as() const;
  void parse_table_element();
  void parse_column_definition();
  bool parse_column_constraint();
  void parse_table_constraint();
  void parse_references();
  void parse_index_elements();
  void parse_create_index();
  void parse_create_view();
  Statement parse_drop();
  Statement parse_alter();
  void parse_alter_action();
  Statement parse_set();
  Statement parse_transaction();
  Statement parse_grant_or_revoke(bool grant);
  Statement parse_explain();
  Statement skip_routine_definition();

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  SqlDialect dialect_;
  int depth_ = 0;
};

}  // namespace quorvel::sql_parse
