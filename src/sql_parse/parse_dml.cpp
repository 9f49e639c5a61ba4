// Statements that read or change rows: queries, INSERT (and REPLACE),
// UPDATE and DELETE with the dialects' own clauses, and the choice of
// statement kind.

#include "sql_parse/parser.hpp"

namespace quorvel::sql_parse {
namespace {

// Turns the tokens of one statement into a typed statement node. parse_statement looks at the
// leading keyword without taking it and hands over to one reader, which takes the keyword itself.
// A WITH clause is read first and then moved into the query, INSERT, UPDATE or DELETE that follows
// it. The readers share the parser's token position, so their steps must run in the order the
// clauses are written. For row-changing statements the tables, sources and conditions are kept in
// the node, while column lists, assignments, RETURNING, ORDER BY and LIMIT are only checked.
QueryStatement query_statement(QueryPtr query) { return QueryStatement{std::move(*query)}; }

}  // namespace

// The tests only peek, because parse_insert, parse_update and parse_delete each begin by advancing
// over their keyword. In PostgreSQL a leading REPLACE falls through to parse_other_statement.
Statement Parser::parse_statement() {
  if (peek_keyword("WITH")) return parse_with_statement();
  if (peek_query_start() || peek_symbol("(")) return query_statement(parse_query());
  if (peek_keyword("INSERT") || (!postgres() && peek_keyword("REPLACE"))) return parse_insert({});
  if (peek_keyword("UPDATE")) return parse_update({});
  if (peek_keyword("DELETE")) return parse_delete({});
  return parse_other_statement();
}

// WITH … followed by a query, or (PostgreSQL, SQLite, MySQL 8) by INSERT,
// UPDATE or DELETE.
Statement Parser::parse_with_statement() {
  std::vector<Cte> with = parse_with_clause();
  if (peek_keyword("INSERT") || (sqlite() && peek_keyword("REPLACE"))) return parse_insert(std::move(with));
  if (peek_keyword("UPDATE")) return parse_update(std::move(with));
  if (peek_keyword("DELETE")) return parse_delete(std::move(with));
  // The Query is assembled by hand because its WITH clause has already been taken. The body has to
  // be read before the tail.
  auto query = std::make_unique<Query>();
  query->with = std::move(with);
  query->body = parse_query_body(0);
  parse_query_tail();
  return query_statement(std::move(query));
}

// Leaves insert.source null for DEFAULT VALUES and for MySQL's SET form, so users of the node must
// test it before following it.
Statement Parser::parse_insert(std::vector<Cte> with) {
  advance();
  InsertStatement insert;
  insert.with = std::move(with);
  if (sqlite() && accept_keyword("OR")) {
    if (!accept_keyword("ROLLBACK") && !accept_keyword("ABORT") && !accept_keyword("REPLACE") &&
        !accept_keyword("FAIL")) {
      expect_keyword("IGNORE");
    }
  }
  if (mysql()) {
    if (!accept_keyword("LOW_PRIORITY") && !accept_keyword("DELAYED")) accept_keyword("HIGH_PRIORITY");
    accept_keyword("IGNORE");
    accept_keyword("INTO");
  } else {
    expect_keyword("INTO");
  }
  insert.table = parse_name_path("a table name");
  if (mysql() && peek_keyword("PARTITION")) {
    advance();
    parse_parenthesised_names();
  }
  if (!mysql() && accept_keyword("AS")) insert.alias = parse_name("an alias");
  // A parenthesis here may open the column list or a bracketed source query. One token of
  // lookahead decides: (a, b) is a column list, while (SELECT 1) and ((SELECT 1)) are left for
  // parse_query below.
  if (peek_symbol("(") && !peek_query_start(1) && !peek_symbol("(", 1)) {
    Nesting nesting(*this);
    advance();
    // MySQL accepts an empty column list, as in INSERT INTO t () VALUES ().
    if (!(mysql() && peek_symbol(")"))) {
      do {
        parse_name_path("a column name");
        if (postgres() && peek_symbol("[")) skip_bracketed();
      } while (accept_symbol(","));
    }
    expect_symbol(")");
  }
  if (postgres() && accept_keyword("OVERRIDING")) {
    if (!accept_keyword("SYSTEM")) expect_keyword("USER");
    expect_keyword("VALUE");
  }
  // The branch is empty because accepting the two keywords is all the work there is.
  if (!mysql() && accept_keywords({"DEFAULT", "VALUES"})) {
  } else if (mysql() && accept_keyword("SET")) {
    parse_assignments();
  } else if (mysql() && (peek_keyword("VALUES") || peek_keyword("VALUE"))) {
    advance();
    parse_values_rows();
    // The rows are checked but not kept. A non-null source with OtherQueryBody still tells this
    // form apart from SET, which has no source.
    insert.source = std::make_unique<Query>();
    insert.source->body = OtherQueryBody{};
  } else {
    insert.source = parse_query();
  }
  if (mysql() && accept_keywords({"ON", "DUPLICATE"})) {
    expect_keyword("KEY");
    expect_keyword("UPDATE");
    parse_assignments();
  }
  if (!mysql()) parse_on_conflict();
  parse_returning();
  return insert;
}

// ON CONFLICT [(target) [WHERE …] | ON CONSTRAINT name] DO NOTHING | DO
// UPDATE SET … [WHERE …]; SQLite allows several.
void Parser::parse_on_conflict() {
  // Both words are peeked before either is taken, so an ON that starts something else stays
  // unread. The continue after NOTHING comes back to this test.
  while (peek_keyword("ON") && peek_keyword("CONFLICT", 1)) {
    advance();
    advance();
    if (peek_symbol("(")) {
      skip_bracketed();
      if (accept_keyword("WHERE")) parse_expr();
    } else if (postgres() && accept_keywords({"ON", "CONSTRAINT"})) {
      parse_name("a constraint name");
    }
    expect_keyword("DO");
    if (accept_keyword("NOTHING")) continue;
    expect_keyword("UPDATE");
    expect_keyword("SET");
    parse_assignments();
    if (accept_keyword("WHERE")) parse_expr();
  }
}

void Parser::parse_returning() {
  if (!accept_keyword("RETURNING")) return;
  do {
    parse_select_item();
  } while (accept_symbol(","));
}

// a = x, t.b = DEFAULT, (c, d) = (…): checked, nothing kept.
void Parser::parse_assignments() {
  do {
    // The target is read as a name, not with parse_expr, which would take a = x as one comparison.
    // The right side can use parse_expr for every form: DEFAULT comes back as a literal and (1, 2)
    // as a tuple.
    if (!mysql() && peek_symbol("(")) {
      parse_parenthesised_names();
    } else {
      parse_name_path("a column name");
      if (postgres() && peek_symbol("[")) skip_bracketed();
    }
    expect_symbol("=");
    parse_expr();
  } while (accept_symbol(","));
}

// A null update.where does not prove that there was no WHERE clause: WHERE CURRENT OF c also
// leaves it null. Outside MySQL, targets holds exactly one entry.
Statement Parser::parse_update(std::vector<Cte> with) {
  advance();
  UpdateStatement update;
  update.with = std::move(with);
  if (sqlite() && accept_keyword("OR")) {
    if (!accept_keyword("ROLLBACK") && !accept_keyword("ABORT") && !accept_keyword("REPLACE") &&
        !accept_keyword("FAIL")) {
      expect_keyword("IGNORE");
    }
  }
  if (mysql()) {
    // MySQL updates several tables, joined or listed.
    accept_keyword("LOW_PRIORITY");
    accept_keyword("IGNORE");
    update.targets = parse_from_list();
  } else {
    TableWithJoins target;
    target.relation = parse_table_factor();
    update.targets.push_back(std::move(target));
  }
  expect_keyword("SET");
  parse_assignments();
  if (!mysql() && accept_keyword("FROM")) update.from = parse_from_list();
  if (accept_keyword("WHERE")) {
    if (postgres() && accept_keywords({"CURRENT", "OF"})) {
      parse_name("a cursor name");
    } else {
      update.where = parse_expr();
    }
  }
  parse_returning();
  if (!postgres()) {
    if (accept_keywords({"ORDER", "BY"})) parse_order_by_list();
    if (accept_keyword("LIMIT")) parse_expr();
  }
  return update;
}

// Fills targets only for MySQL's forms that list what to delete. Otherwise targets stays empty and
// from[0] is the table that loses rows. As in parse_update, WHERE CURRENT OF leaves the condition
// null.
Statement Parser::parse_delete(std::vector<Cte> with) {
  advance();
  DeleteStatement removal;
  removal.with = std::move(with);
  if (mysql()) {
    accept_keyword("LOW_PRIORITY");
    accept_keyword("QUICK");
    accept_keyword("IGNORE");
  }
  // MySQL's delete list: names, each possibly followed by ".*".
  auto parse_delete_list = [this] {
    std::vector<NamePath> names;
    do {
      names.push_back(parse_name_path("a table name"));
      // The dot and the star are checked together, so that a dot followed by anything else is not
      // taken here.
      if (peek_symbol(".") && peek_symbol("*", 1)) {
        advance();
        advance();
      }
    } while (accept_symbol(","));
    return names;
  };
  if (accept_keyword("FROM")) {
    if (mysql()) {
      // Whether this is a delete list or a single table is known only once USING is seen or not,
      // so the position is saved for a second reading.
      const std::size_t start = pos_;
      std::vector<NamePath> names = parse_delete_list();
      if (accept_keyword("USING")) {
        // DELETE FROM t1, t2 USING …: the list names what to delete, the
        // USING clause is where the rows come from.
        removal.targets = std::move(names);
        removal.from = parse_from_list();
      } else {
        // In DELETE FROM t AS a WHERE …, the list reader takes t and stops at AS. Going back to
        // the saved position lets parse_table_factor read the table with everything that may
        // follow its name.
        pos_ = start;
        TableWithJoins target;
        target.relation = parse_table_factor();
        removal.from.push_back(std::move(target));
      }
    } else {
      TableWithJoins target;
      target.relation = parse_table_factor();
      removal.from.push_back(std::move(target));
      if (postgres() && accept_keyword("USING")) {
        // The USING tables are appended after the target, which keeps the target at from[0].
        for (TableWithJoins& item : parse_from_list()) removal.from.push_back(std::move(item));
      }
    }
  } else if (mysql()) {
    removal.targets = parse_delete_list();
    expect_keyword("FROM");
    removal.from = parse_from_list();
  } else {
    fail_expected("FROM");
  }
  if (accept_keyword("WHERE")) {
    if (postgres() && accept_keywords({"CURRENT", "OF"})) {
      parse_name("a cursor name");
    } else {
      removal.where = parse_expr();
    }
  }
  parse_returning();
  if (!postgres()) {
    if (accept_keywords({"ORDER", "BY"})) parse_order_by_list();
    if (accept_keyword("LIMIT")) parse_expr();
  }
  return removal;
}

}  // namespace quorvel::sql_parse
