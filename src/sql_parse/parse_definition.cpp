// Definitions: CREATE, DROP and ALTER of tables, indexes, views and
// schemas in their common forms, and data types; the other object kinds
// (routines, sequences, roles, …) are taken whole up to the statement's end
// (docs/sql_parse.md). They all become OtherStatement.

#include "core/ascii_text.hpp"
#include "sql_parse/parser.hpp"
#include "sql_parse/sql_keywords.hpp"

namespace quorvel::sql_parse {
namespace {

// Object kinds whose CREATE, DROP and ALTER are taken whole. Routines are
// not among them: their bodies need counting (skip_routine_definition).
bool is_skipped_object_kind(std::string_view upper, SqlDialect dialect) {
  // Only the first word of the kind is looked up, so kinds of several words stand here by that
  // word: TEXT for TEXT SEARCH, FOREIGN for FOREIGN DATA WRAPPER, OWNED for DROP OWNED.
  switch (dialect) {
    case SqlDialect::kPostgres:
      return is_one_of(upper, {"SEQUENCE", "TYPE", "EXTENSION", "ROLE", "USER", "GROUP", "DOMAIN", "RULE", "POLICY",
                               "SERVER", "TABLESPACE", "COLLATION", "DATABASE", "CAST", "CONVERSION", "OPERATOR",
                               "PUBLICATION", "SUBSCRIPTION", "STATISTICS", "TEXT", "TRANSFORM", "ACCESS", "LANGUAGE",
                               "FOREIGN", "EVENT", "DEFAULT", "LARGE", "OWNED", "SYSTEM"});
    case SqlDialect::kMysql:
      // SCHEMA is listed for MySQL because parse_create reads CREATE SCHEMA itself for PostgreSQL
      // alone.
      return is_one_of(upper, {"USER", "ROLE", "SEQUENCE", "SERVER", "TABLESPACE", "LOGFILE", "DATABASE", "SCHEMA",
                               "INSTANCE", "RESOURCE"});
    case SqlDialect::kSqlite:
      return false;
  }
  return false;
}

// EVENT is a routine in MySQL, where it carries a body. In PostgreSQL it begins EVENT TRIGGER,
// which has none of its own, so there it is in the skipped list instead.
bool is_routine_kind(std::string_view upper, SqlDialect dialect) {
  if (is_one_of(upper, {"FUNCTION", "PROCEDURE", "TRIGGER"})) return true;
  if (dialect == SqlDialect::kPostgres) return is_one_of(upper, {"AGGREGATE", "ROUTINE"});
  if (dialect == SqlDialect::kMysql) return upper == "EVENT";
  return false;
}

// Words that begin a column constraint, so that a type name stops before
// them (SQLite type names are any words).
bool starts_column_constraint(std::string_view upper) {
  // One list serves the three dialects and expects an upper-cased word. parse_column_definition
  // uses it to see that a type was left out, and parse_data_type to end SQLite's run of type
  // words, as at NOT in "a BIG INT NOT NULL".
  return is_one_of(upper, {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "COLLATE", "REFERENCES",
                        "GENERATED", "AS", "AUTO_INCREMENT", "AUTOINCREMENT", "COMMENT", "ON", "KEY", "INVISIBLE",
                        "VISIBLE", "DEFERRABLE", "INITIALLY", "STORAGE", "COMPRESSION"});
}

}  // namespace

// ---- CREATE ---------------------------------------------------------------

// At "(": whether a list of bare names, then ")" and AS, follows.
bool Parser::names_then_as() const {
  // Peeks without consuming, with "(" at 0 and the first name at 1. For "(a, b) AS" `ahead` goes
  // from 1 to 3, then b is at 3, ")" at 4 and AS at 5, which gives true. "(a int)" fails because
  // neither "," nor ")" follows a, and "()" because no name does.
  std::size_t ahead = 1;
  while (peek_name(ahead) && peek_symbol(",", ahead + 1)) ahead += 2;
  return peek_name(ahead) && peek_symbol(")", ahead + 1) && peek_keyword("AS", ahead + 2);
}

// Reads the optional words before the object kind, then chooses by the kind. The tests for a kind
// mostly peek, because the methods they lead to consume the kind's words themselves. CREATE must
// be the current token on entry.
Statement Parser::parse_create() {
  advance();
  if (!sqlite()) accept_keywords({"OR", "REPLACE"});
  if (mysql() && accept_keyword("DEFINER")) {
    expect_symbol("=");
    // 'user'@'host', user@host or CURRENT_USER[()]
    advance();
    // The host part arrives as a single parameter token, so 'user'@'host' is two tokens: the first
    // was passed above and the second is passed here. CURRENT_USER has no such token but may have
    // brackets.
    if (peek().kind == TokenKind::kParameter) advance();
    if (peek_symbol("(")) skip_bracketed();
  }
  if (mysql()) {
    while (peek_keyword("ALGORITHM")) {
      advance();
      expect_symbol("=");
      parse_name("an algorithm");
    }
    // Once SQL is taken there is no way back: SECURITY must follow, then DEFINER or INVOKER.
    if (accept_keyword("SQL")) {
      expect_keyword("SECURITY");
      if (!accept_keyword("DEFINER")) expect_keyword("INVOKER");
    }
  }
  if (postgres()) {
    if (!accept_keyword("GLOBAL")) accept_keyword("LOCAL");
  }
  const bool temporary =
      accept_keyword("TEMPORARY") || accept_keyword("TEMP") || (postgres() && accept_keyword("UNLOGGED"));
  if (peek_keyword("TABLE")) {
    parse_create_table();
    return OtherStatement{};
  }
  // MATERIALIZED and RECURSIVE count only with VIEW right behind them, and stay unread for
  // parse_create_view to take.
  if (peek_keyword("VIEW") || (postgres() && peek_any_keyword({"MATERIALIZED", "RECURSIVE"}) && peek_keyword("VIEW", 1))) {
    parse_create_view();
    return OtherStatement{};
  }
  // After TEMPORARY, TEMP or UNLOGGED none of the kinds below is tried, so CREATE TEMP INDEX ends
  // here.
  if (temporary) fail_expected("TABLE or VIEW");
  // UNIQUE, FULLTEXT and SPATIAL are only looked at here; parse_create_index takes them.
  if (peek_keyword("INDEX") || (peek_keyword("UNIQUE") && peek_keyword("INDEX", 1)) ||
      (mysql() && peek_any_keyword({"FULLTEXT", "SPATIAL"}) && peek_keyword("INDEX", 1))) {
    parse_create_index();
    return OtherStatement{};
  }
  if (peek_keyword("SCHEMA") && postgres()) {
    advance();
    accept_keywords({"IF", "NOT", "EXISTS"});
    // CREATE SCHEMA AUTHORIZATION joe gives no schema name, so AUTHORIZATION has to be tried
    // before a name is read, or it could be taken for the name.
    if (accept_keyword("AUTHORIZATION")) {
      parse_name("a role name");
    } else {
      parse_name("a schema name");
      if (accept_keyword("AUTHORIZATION")) parse_name("a role name");
    }
    return OtherStatement{};
  }
  // Routines must be caught before the kinds that are skipped to the statement's end: a ";" inside
  // BEGIN … END would end the statement too early there.
  if (peek().kind == TokenKind::kWord && is_routine_kind(core::ascii_upper(peek().text), dialect_)) {
    return skip_routine_definition();
  }
  if (sqlite() && accept_keywords({"VIRTUAL", "TABLE"})) {
    accept_keywords({"IF", "NOT", "EXISTS"});
    parse_name_path("a table name");
    expect_keyword("USING");
    parse_name("a module name");
    // A module defines its own argument syntax, so the brackets are passed whole and not read as
    // column definitions.
    if (peek_symbol("(")) skip_bracketed();
    return OtherStatement{};
  }
  // SQLite reaches this point only to fail, since its list of skipped kinds is empty.
  if (peek().kind != TokenKind::kWord || !is_skipped_object_kind(core::ascii_upper(peek().text), dialect_)) {
    fail_expected("an object kind");
  }
  advance();
  // The presence of something after the kind is the one thing checked here, so CREATE ROLE with
  // nothing behind it is refused.
  if (at_statement_end()) fail_expected("a name");
  skip_to_statement_end();
  return OtherStatement{};
}

// The forms with a fixed shape return early: typed tables and partitions, MySQL's LIKE, and
// PostgreSQL's bare names before AS. What remains is read in three steps, namely an optional
// column list, options by dialect, and an optional query; `columns` carries the outcome of the
// first step to the later ones.
void Parser::parse_create_table() {
  expect_keyword("TABLE");
  accept_keywords({"IF", "NOT", "EXISTS"});
  parse_name_path("a table name");
  if (postgres() && (peek_keyword("OF") || (peek_keyword("PARTITION") && peek_keyword("OF", 1)))) {
    // Typed tables and partitions: taken whole.
    skip_to_statement_end();
    return;
  }
  if (mysql() && accept_keyword("LIKE")) {
    parse_name_path("a table name");
    return;
  }
  // This test must come before the column list is read: there, "(a, b)" would fail at the comma
  // for want of a data type.
  if (postgres() && peek_symbol("(") && names_then_as()) {
    // CREATE TABLE t (a, b) AS …: names for the query's columns.
    parse_parenthesised_names();
    expect_keyword("AS");
    parse_query();
    if (accept_keyword("WITH")) {
      accept_keyword("NO");
      expect_keyword("DATA");
    }
    return;
  }
  // A bracket that opens on a query or on another bracket is not a column list, as in MySQL's
  // CREATE TABLE t (SELECT 1). It is left unread here and `columns` stays false.
  const bool columns = peek_symbol("(") && !peek_query_start(1) && !peek_symbol("(", 1);
  if (columns) {
    Nesting nesting(*this);
    advance();
    if (mysql() && accept_keyword("LIKE")) {
      parse_name_path("a table name");
      expect_symbol(")");
      return;
    }
    // PostgreSQL allows a table without columns.
    if (!(postgres() && peek_symbol(")"))) {
      // At least one element is needed, and a comma must be followed by another one.
      do {
        parse_table_element();
      } while (accept_symbol(","));
    }
    expect_symbol(")");
  }
  // Table options (ENGINE=…, WITH (…), INHERITS (…), PARTITION BY …,
  // WITHOUT ROWID, STRICT) are checked for their first word only.
  auto skip_option = [this] {
    // Passes one option up to AS, a query, a comma or the statement's end, and leaves that token
    // unread. Brackets are taken whole, so a comma inside UNION=(a, b) does not end the option. A
    // ")" met here closes nothing that is open, hence the error.
    while (!at_statement_end() && !peek_keyword("AS") && !peek_query_start() && !peek_symbol(",")) {
      if (peek_symbol("(")) {
        skip_bracketed();
      } else if (peek_symbol(")")) {
        fail_expected("end of statement");
      } else {
        advance();
      }
    }
  };
  if (sqlite()) {
    // SQLite's table options are checked in full and are looked for only after a column list. With
    // a list, anything but STRICT or WITHOUT ROWID fails, AS included, so CREATE TABLE t (a) AS
    // SELECT 1 is refused.
    if (columns && !at_statement_end()) {
      do {
        if (!accept_keyword("STRICT")) {
          expect_keyword("WITHOUT");
          expect_keyword("ROWID");
        }
      } while (accept_symbol(","));
    }
  } else if (postgres()) {
    // WITH followed by NO or DATA belongs to a query's WITH [NO] DATA and not to storage options,
    // so the loop leaves it alone.
    while (peek_any_keyword({"INHERITS", "PARTITION", "USING", "WITH", "WITHOUT", "ON", "TABLESPACE"}) &&
           !(peek_keyword("WITH") && peek_any_keyword({"NO", "DATA"}, 1))) {
      advance();
      skip_option();
    }
  } else {
    // Commas between options are optional. "ENGINE=InnoDB, CHARSET=utf8" takes two rounds, and the
    // same without the comma takes one. A round begins on a word that none of skip_option's stops
    // match, so it consumes at least that word and the loop moves on.
    while (!at_statement_end() && !peek_keyword("AS") && !peek_query_start()) {
      if (peek().kind != TokenKind::kWord) fail_expected("a table option");
      skip_option();
      accept_symbol(",");
    }
  }
  // Without a column list the table must come from a query. MySQL may leave out AS before it,
  // which is why the start of a query is accepted there too.
  if (!columns && !peek_keyword("AS") && !(mysql() && peek_query_start())) fail_expected("( or AS");
  if (accept_keyword("AS") || (mysql() && peek_query_start())) {
    parse_query();
    if (postgres() && accept_keyword("WITH")) {
      accept_keyword("NO");
      expect_keyword("DATA");
    }
  }
}

void Parser::parse_table_element() {
  // The first word alone decides, so a column with one of these names has to be quoted. KEY and
  // INDEX are tested for MySQL only, which leaves them usable as plain column names elsewhere.
  if (peek_any_keyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK"}) ||
      (mysql() && peek_any_keyword({"KEY", "INDEX", "FULLTEXT", "SPATIAL"})) ||
      (postgres() && peek_any_keyword({"EXCLUDE", "LIKE"}))) {
    parse_table_constraint();
    return;
  }
  parse_column_definition();
}

void Parser::parse_column_definition() {
  parse_name("a column name");
  const Token& next = peek();
  // A quoted name here is taken as a type, while a word that begins a constraint means that the
  // type is missing. SQLite accepts that, as in "a PRIMARY KEY"; the other dialects fail below.
  const bool type_follows =
      next.kind == TokenKind::kQuotedIdentifier ||
      (next.kind == TokenKind::kWord && !starts_column_constraint(core::ascii_upper(next.text)));
  if (type_follows) {
    parse_data_type();
  } else if (!sqlite()) {
    fail_expected("a data type");
  }
  // The constraints may come in any order. A call that returns true has consumed at least one
  // token, so the loop ends.
  while (parse_column_constraint()) {
  }
}

// Reads one constraint and returns true, or returns false when the next word begins none, which
// tells parse_column_definition that the column is complete. What each constraint says is checked
// but not kept.
bool Parser::parse_column_constraint() {
  if (accept_keyword("CONSTRAINT")) parse_name("a constraint name");
  if (accept_keywords({"NOT", "NULL"}) || accept_keyword("NULL")) {
    // The word after ON CONFLICT (ABORT, IGNORE, REPLACE and so on) is passed without being
    // checked.
    if (sqlite() && accept_keywords({"ON", "CONFLICT"})) advance();
    return true;
  }
  // In a MySQL column definition KEY alone means PRIMARY KEY, as in "id INT KEY".
  if (accept_keywords({"PRIMARY", "KEY"}) || (mysql() && accept_keyword("KEY"))) {
    if (!accept_keyword("ASC")) accept_keyword("DESC");
    if (sqlite() && accept_keywords({"ON", "CONFLICT"})) advance();
    if (sqlite()) accept_keyword("AUTOINCREMENT");
    return true;
  }
  if (accept_keyword("UNIQUE")) {
    if (mysql()) accept_keyword("KEY");
    if (sqlite() && accept_keywords({"ON", "CONFLICT"})) advance();
    return true;
  }
  if (accept_keyword("CHECK")) {
    Nesting nesting(*this);
    expect_symbol("(");
    parse_expr();
    expect_symbol(")");
    if (postgres()) accept_keywords({"NO", "INHERIT"});
    return true;
  }
  if (accept_keyword("DEFAULT")) {
    // Stops short of comparison level so that the words after the value stay unread: in "DEFAULT 0
    // NOT NULL" the value is 0, and NOT NULL is left for the next call.
    parse_expr_above(kComparison);
    return true;
  }
  if (accept_keyword("COLLATE")) {
    // A collation may be written as a string or as a name, which can be qualified, as in
    // pg_catalog."C".
    if (peek().kind == TokenKind::kString) {
      advance();
    } else {
      parse_name_path("a collation");
    }
    return true;
  }
  if (peek_keyword("REFERENCES")) {
    parse_references();
    return true;
  }
  if (mysql() && (accept_keyword("AUTO_INCREMENT") || accept_keyword("INVISIBLE") || accept_keyword("VISIBLE"))) {
    return true;
  }
  if (mysql() && accept_keyword("COMMENT")) {
    if (peek().kind != TokenKind::kString) fail_expected("a string");
    advance();
    return true;
  }
  // This is the ON UPDATE of a timestamp column. The one that directly follows a REFERENCES clause
  // is taken by parse_references and does not get here.
  if (mysql() && accept_keywords({"ON", "UPDATE"})) {
    parse_expr_above(kComparison);
    return true;
  }
  // NOT NULL was tried first, near the top, so this relies on accept_keywords leaving NOT unread
  // when the word behind it does not match.
  if (postgres() && (accept_keywords({"NOT", "DEFERRABLE"}) || accept_keyword("DEFERRABLE"))) return true;
  if (postgres() && accept_keyword("INITIALLY")) {
    if (!accept_keyword("DEFERRED")) expect_keyword("IMMEDIATE");
    return true;
  }
  // GENERATED leads to two forms. An identity column returns from inside this branch, after its
  // optional sequence options; a computed column goes on to the expression below.
  if (accept_keyword("GENERATED")) {
    if (!accept_keyword("ALWAYS")) {
      expect_keyword("BY");
      expect_keyword("DEFAULT");
    }
    expect_keyword("AS");
    if (accept_keyword("IDENTITY")) {
      if (peek_symbol("(")) skip_bracketed();
      return true;
    }
  } else if (postgres() || !accept_keyword("AS")) {
    // This is the normal end of a column's constraints. PostgreSQL has no short form without
    // GENERATED, so AS is not tried there; in the other dialects a bare AS goes on to the same
    // expression.
    return false;
  }
  // The generated column's expression: AS (expr) [STORED | VIRTUAL].
  {
    // The block of its own ends `nesting` at the closing bracket, before the storage words are
    // read.
    Nesting nesting(*this);
    expect_symbol("(");
    parse_expr();
    expect_symbol(")");
  }
  // PostgreSQL stores every generated column; the others may compute it.
  if (postgres()) {
    expect_keyword("STORED");
  } else if (!accept_keyword("STORED") && !accept_keyword("VIRTUAL")) {
    if (mysql()) accept_keyword("PERSISTENT");
  }
  return true;
}

// Serves both CREATE TABLE and ALTER TABLE … ADD; the callers have looked at the first word but
// consumed nothing. The key and index forms differ only in their opening words and share the
// column list and options at the end.
void Parser::parse_table_constraint() {
  if (accept_keyword("CONSTRAINT")) {
    // The name after CONSTRAINT may be missing: in "CONSTRAINT CHECK (a > 0)" the kind follows at
    // once and must not be taken for a name.
    if (!peek_any_keyword({"PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "EXCLUDE"})) parse_name("a constraint name");
  }
  if (postgres() && peek_any_keyword({"EXCLUDE", "LIKE"})) {
    skip_to_list_end();
    return;
  }
  if (accept_keyword("CHECK")) {
    Nesting nesting(*this);
    expect_symbol("(");
    parse_expr();
    expect_symbol(")");
    return;
  }
  if (accept_keyword("FOREIGN")) {
    expect_keyword("KEY");
    // MySQL allows an index name between KEY and the column list, as in "FOREIGN KEY fk (a)".
    if (mysql() && peek_name()) advance();
    parse_parenthesised_names();
    parse_references();
    return;
  }
  // The branch is empty because taking the two words is all that is needed; the columns are read
  // after the chain, in common with the other key forms.
  if (accept_keywords({"PRIMARY", "KEY"})) {
  } else if (accept_keyword("UNIQUE")) {
    if (mysql() && !accept_keyword("KEY")) accept_keyword("INDEX");
  } else if (mysql() && (accept_keyword("FULLTEXT") || accept_keyword("SPATIAL"))) {
    if (!accept_keyword("KEY")) accept_keyword("INDEX");
  } else if (mysql()) {
    // With the other kinds ruled out, MySQL's plain index must begin with KEY or INDEX.
    if (!accept_keyword("KEY")) expect_keyword("INDEX");
  } else {
    fail_expected("a constraint");
  }
  // The index name is optional, and USING is excluded so that "KEY USING BTREE (a)" does not take
  // USING for the name and then fail at BTREE.
  if (mysql() && peek_name() && !peek_keyword("USING")) advance();
  if (mysql() && accept_keyword("USING")) parse_name("an index method");
  parse_index_elements();
  if (sqlite() && accept_keywords({"ON", "CONFLICT"})) advance();
  // Index options and PostgreSQL's INCLUDE / WITH / USING INDEX TABLESPACE.
  skip_to_list_end();
}

// After the table and its optional columns, the MATCH, ON and deferral clauses are taken in any
// order until a word fits none of them. That word stays unread, so NOT NULL after a reference goes
// back to parse_column_constraint. This again needs accept_keywords to consume nothing on a
// partial match.
void Parser::parse_references() {
  expect_keyword("REFERENCES");
  parse_name_path("a table name");
  if (peek_symbol("(")) parse_parenthesised_names();
  while (true) {
    if (accept_keyword("MATCH")) {
      parse_name("FULL, PARTIAL or SIMPLE");
    } else if (accept_keyword("ON")) {
      if (!accept_keyword("DELETE")) expect_keyword("UPDATE");
      if (accept_keyword("SET")) {
        if (!accept_keyword("NULL")) expect_keyword("DEFAULT");
        // PostgreSQL lets SET NULL and SET DEFAULT name the columns to change, as in "ON DELETE
        // SET NULL (a)".
        if (postgres() && peek_symbol("(")) parse_parenthesised_names();
      } else if (accept_keyword("NO")) {
        expect_keyword("ACTION");
      } else if (!accept_keyword("CASCADE")) {
        expect_keyword("RESTRICT");
      }
    } else if (!mysql() && (accept_keywords({"NOT", "DEFERRABLE"}) || accept_keyword("DEFERRABLE"))) {
    } else if (!mysql() && accept_keyword("INITIALLY")) {
      if (!accept_keyword("DEFERRED")) expect_keyword("IMMEDIATE");
    } else {
      return;
    }
  }
}

// ( column [(length)] [COLLATE c] [opclass] [ASC|DESC] [NULLS …], … ) of an
// index or key; the expressions are checked, nothing is kept.
void Parser::parse_index_elements() {
  Nesting nesting(*this);
  expect_symbol("(");
  do {
    // Nothing else in this loop reads a prefix length or COLLATE, so both "name(10)" and "name
    // COLLATE c" have to be taken as part of the expression.
    parse_expr();
    // A name left after the expression is the operator class, as in "a text_pattern_ops DESC". The
    // sort words are excluded, or DESC in "a DESC" would be taken for a class.
    if (postgres() && peek_name() && !peek_any_keyword({"ASC", "DESC", "NULLS"})) advance();
    if (!accept_keyword("ASC")) accept_keyword("DESC");
    if (postgres() && accept_keyword("NULLS")) {
      if (!accept_keyword("FIRST")) expect_keyword("LAST");
    }
  } while (accept_symbol(","));
  expect_symbol(")");
}

void Parser::parse_create_index() {
  if (mysql()) {
    if (!accept_keyword("UNIQUE") && !accept_keyword("FULLTEXT")) accept_keyword("SPATIAL");
  } else {
    accept_keyword("UNIQUE");
  }
  expect_keyword("INDEX");
  if (postgres()) accept_keyword("CONCURRENTLY");
  accept_keywords({"IF", "NOT", "EXISTS"});
  // PostgreSQL allows an index without a name, as in CREATE INDEX ON t (a), so ON must be tested
  // before a name is read.
  if (!peek_keyword("ON")) parse_name_path("an index name");
  // The index method has its place before ON in MySQL and after the table name in PostgreSQL,
  // hence the two separate tests for USING.
  if (mysql() && accept_keyword("USING")) parse_name("an index method");
  expect_keyword("ON");
  if (postgres()) accept_keyword("ONLY");
  parse_name_path("a table name");
  if (postgres() && accept_keyword("USING")) parse_name("an index method");
  parse_index_elements();
  if (mysql()) {
    // The index options (COMMENT, ALGORITHM, LOCK, …): first words only.
    while (!at_statement_end()) {
      // Where skip_to_list_end stops before the statement's end, the next round requires a word,
      // so a comma between options is an error.
      if (peek().kind != TokenKind::kWord) fail_expected("an index option");
      skip_to_list_end();
    }
    return;
  }
  if (postgres() && accept_keyword("INCLUDE")) parse_parenthesised_names();
  // The longer form is tried first and its branch is empty, since the words carry nothing further
  // to read. NULLS DISTINCT is tried only when it fails.
  if (postgres() && accept_keywords({"NULLS", "NOT", "DISTINCT"})) {
  } else if (postgres()) {
    accept_keywords({"NULLS", "DISTINCT"});
  }
  if (postgres() && accept_keyword("WITH")) skip_bracketed();
  if (postgres() && accept_keyword("TABLESPACE")) parse_name("a tablespace name");
  if (accept_keyword("WHERE")) parse_expr();
}

void Parser::parse_create_view() {
  if (postgres()) {
    // parse_create has already seen that VIEW comes right after one of these words, so both being
    // optional here does not let a wrong order through from there.
    accept_keyword("RECURSIVE");
    accept_keyword("MATERIALIZED");
  }
  expect_keyword("VIEW");
  accept_keywords({"IF", "NOT", "EXISTS"});
  parse_name_path("a view name");
  if (peek_symbol("(")) parse_parenthesised_names();
  // The bracket is checked along with WITH, so that storage options are read only where they
  // really open.
  if (postgres() && peek_keyword("WITH") && peek_symbol("(", 1)) {
    advance();
    skip_bracketed();
  }
  expect_keyword("AS");
  parse_query();
  if (accept_keyword("WITH")) {
    // WITH behind the query has two meanings: PostgreSQL's WITH [NO] DATA, or WITH [CASCADED |
    // LOCAL] CHECK OPTION. DATA is tried first, and whatever is left must be a check option.
    if (postgres() && accept_keyword("NO")) {
      expect_keyword("DATA");
    } else if (!(postgres() && accept_keyword("DATA"))) {
      if (!accept_keyword("CASCADED")) accept_keyword("LOCAL");
      expect_keyword("CHECK");
      expect_keyword("OPTION");
    }
  }
}

// CREATE FUNCTION / PROCEDURE / TRIGGER / EVENT: taken whole. Bodies in
// BEGIN … END hold ";" (MySQL, SQLite triggers), so blocks are counted:
// BEGIN and CASE open one, END closes one unless END IF / LOOP / WHILE /
// REPEAT closes a statement that opened none.
Statement Parser::skip_routine_definition() {
  // `blocks` is the number of open blocks, and a ";" ends the statement only at 0. In "BEGIN
  // UPDATE t SET a = 1; END;" BEGIN makes it 1, the first ";" is passed, END makes it 0 and the
  // second ";" stops the loop unread. A PostgreSQL body in $$ … $$ is a single string token, so
  // its semicolons are not seen here.
  int blocks = 0;
  while (true) {
    if (peek().kind == TokenKind::kEnd) {
      // The text ended inside a block, so an END is missing.
      if (blocks > 0) fail_expected("END");
      break;
    }
    if (blocks == 0 && peek_symbol(";")) break;
    if (peek_symbol("(") || peek_symbol("[")) {
      // Brackets are passed whole, so a CASE … END within them does not touch the count.
      skip_bracketed();
      continue;
    }
    if (peek_symbol(")") || peek_symbol("]")) fail_expected("end of statement");
    if (peek_any_keyword({"BEGIN", "CASE"})) {
      ++blocks;
    } else if (peek_keyword("END")) {
      if (peek_any_keyword({"IF", "LOOP", "WHILE", "REPEAT"}, 1)) {
        // Passes END here and leaves the second word to the common advance below, so that END IF
        // goes by as a pair and the count stays as it was.
        advance();
      } else if (blocks > 0) {
        --blocks;
      }
    }
    advance();
  }
  return OtherStatement{};
}

// ---- DROP and ALTER ---------------------------------------------------------

Statement Parser::parse_drop() {
  advance();
  if (mysql()) accept_keyword("TEMPORARY");
  const bool named_objects =
      peek_any_keyword({"TABLE", "VIEW", "INDEX"}) || (!sqlite() && peek_keyword("SCHEMA")) ||
      (mysql() && peek_keyword("DATABASE")) || (postgres() && peek_keyword("MATERIALIZED") && peek_keyword("VIEW", 1));
  if (!named_objects) {
    if (peek().kind == TokenKind::kWord) {
      const std::string kind = core::ascii_upper(peek().text);
      // Routines can be skipped like the other kinds, because a DROP has no body whose semicolons
      // need counting.
      if (is_skipped_object_kind(kind, dialect_) || is_routine_kind(kind, dialect_)) {
        advance();
        if (at_statement_end()) fail_expected("a name");
        skip_to_statement_end();
        return OtherStatement{};
      }
    }
    fail_expected("an object kind");
  }
  // Has to be remembered before the kind is consumed, since both CONCURRENTLY and MySQL's ON
  // clause depend on it.
  const bool index = peek_keyword("INDEX");
  if (accept_keyword("MATERIALIZED")) {
    expect_keyword("VIEW");
  } else {
    advance();
  }
  if (postgres() && index) accept_keyword("CONCURRENTLY");
  accept_keywords({"IF", "EXISTS"});
  // SQLite drops one object per statement; the others take a list.
  do {
    parse_name_path("a name");
  } while (!sqlite() && accept_symbol(","));
  // MySQL's index names belong to a table, so DROP INDEX i must go on with ON t.
  if (mysql() && index) {
    expect_keyword("ON");
    parse_name_path("a table name");
  }
  if (!sqlite() && !accept_keyword("CASCADE")) accept_keyword("RESTRICT");
  return OtherStatement{};
}

Statement Parser::parse_alter() {
  advance();
  if (mysql()) {
    accept_keyword("ONLINE");
    accept_keyword("IGNORE");
  }
  if (!accept_keyword("TABLE")) {
    if (peek().kind == TokenKind::kWord) {
      const std::string kind = core::ascii_upper(peek().text);
      // VIEW, INDEX, SCHEMA and MATERIALIZED are added by name because they are not in
      // PostgreSQL's skipped list: CREATE and DROP read them in detail, while ALTER takes them
      // whole.
      if (is_skipped_object_kind(kind, dialect_) || is_routine_kind(kind, dialect_) ||
          (!sqlite() && is_one_of(kind, {"VIEW", "INDEX", "SCHEMA", "MATERIALIZED"}))) {
        advance();
        if (at_statement_end()) fail_expected("a name");
        skip_to_statement_end();
        return OtherStatement{};
      }
    }
    fail_expected("an object kind");
  }
  if (!sqlite()) accept_keywords({"IF", "EXISTS"});
  if (postgres()) accept_keyword("ONLY");
  parse_name_path("a table name");
  // PostgreSQL's "t *" states that descendant tables are included.
  if (postgres()) accept_symbol("*");
  // At least one action is required, and SQLite allows no more than one.
  do {
    parse_alter_action();
  } while (!sqlite() && accept_symbol(","));
  return OtherStatement{};
}

void Parser::parse_alter_action() {
  if (accept_keyword("ADD")) {
    // Constraints are looked for first, because COLUMN is optional and the word would otherwise be
    // read as a column's name.
    if (peek_any_keyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK"}) ||
        (mysql() && peek_any_keyword({"KEY", "INDEX", "FULLTEXT", "SPATIAL"}))) {
      parse_table_constraint();
      return;
    }
    accept_keyword("COLUMN");
    if (!sqlite()) accept_keywords({"IF", "NOT", "EXISTS"});
    parse_column_definition();
    // MySQL can place the new column: FIRST stands alone, while AFTER needs the name of an
    // existing column.
    if (mysql() && !accept_keyword("FIRST") && accept_keyword("AFTER")) parse_name("a column name");
    return;
  }
  if (accept_keyword("DROP")) {
    if (accept_keyword("CONSTRAINT")) {
      if (!sqlite()) accept_keywords({"IF", "EXISTS"});
      parse_name("a constraint name");
    } else if (mysql() && accept_keywords({"PRIMARY", "KEY"})) {
    } else if (mysql() && (accept_keyword("INDEX") || accept_keyword("KEY") || accept_keywords({"FOREIGN", "KEY"}) ||
                           accept_keyword("CHECK"))) {
      parse_name("a name");
    } else {
      // COLUMN may be left out, so whatever matched none of the forms above is read as a column:
      // "DROP a" drops column a. PRIMARY KEY has its own empty branch above, as it has no name to
      // read.
      accept_keyword("COLUMN");
      if (!sqlite()) accept_keywords({"IF", "EXISTS"});
      parse_name("a column name");
    }
    if (!sqlite() && !accept_keyword("CASCADE")) accept_keyword("RESTRICT");
    return;
  }
  if (accept_keyword("RENAME")) {
    // The table's own new name is tried first. Otherwise TO in "RENAME TO t2" would reach the code
    // below, which expects an old name before it.
    if (accept_keyword("TO") || (mysql() && accept_keyword("AS"))) {
      parse_name_path("a table name");
      return;
    }
    // Takes at most one word for what is renamed. None is needed, so "RENAME a TO b" and "RENAME
    // COLUMN a TO b" meet at the same three steps below.
    if (!accept_keyword("COLUMN") && !(postgres() && accept_keyword("CONSTRAINT"))) {
      if (mysql() && !accept_keyword("INDEX")) accept_keyword("KEY");
    }
    parse_name("a name");
    expect_keyword("TO");
    parse_name("a name");
    return;
  }
  if (!sqlite() && (accept_keyword("ALTER"))) {
    accept_keyword("COLUMN");
    parse_name("a column name");
    // Several forms begin with SET or DROP. They are told apart by trying whole sequences, so a
    // failed attempt must leave the first word in place for the next.
    if (accept_keywords({"SET", "DEFAULT"})) {
      parse_expr_above(kComparison);
    } else if (accept_keywords({"DROP", "DEFAULT"}) || accept_keywords({"SET", "NOT", "NULL"}) ||
               accept_keywords({"DROP", "NOT", "NULL"})) {
    } else if (postgres() && (accept_keyword("TYPE") || accept_keywords({"SET", "DATA", "TYPE"}))) {
      parse_data_type();
      if (accept_keyword("COLLATE")) parse_name_path("a collation");
      // The expression that converts the old values to the new type.
      if (accept_keyword("USING")) parse_expr();
    } else {
      // Identity, statistics, storage and the other column settings.
      skip_to_list_end();
    }
    return;
  }
  if (mysql() && accept_keyword("MODIFY")) {
    accept_keyword("COLUMN");
    // MODIFY keeps the column's name, so the definition holds the only one.
    parse_column_definition();
    if (!accept_keyword("FIRST") && accept_keyword("AFTER")) parse_name("a column name");
    return;
  }
  if (mysql() && accept_keyword("CHANGE")) {
    accept_keyword("COLUMN");
    // CHANGE gives the old name and then a full definition that begins with the new one: in
    // "CHANGE a b INT" this reads a and the next line reads b INT.
    parse_name("a column name");
    parse_column_definition();
    if (!accept_keyword("FIRST") && accept_keyword("AFTER")) parse_name("a column name");
    return;
  }
  // OWNER TO, SET SCHEMA, ENGINE = …, and the other table settings: checked
  // for their first word only.
  const bool setting =
      (postgres() && peek_any_keyword({"OWNER", "SET", "RESET", "ENABLE", "DISABLE", "FORCE", "NO", "CLUSTER",
                                       "INHERIT", "OF", "NOT", "REPLICA", "ATTACH", "DETACH", "VALIDATE"})) ||
      (mysql() && peek_any_keyword({"ENGINE", "AUTO_INCREMENT", "CONVERT", "DEFAULT", "CHARACTER", "CHARSET",
                                    "COLLATE", "COMMENT", "ALGORITHM", "LOCK", "FORCE", "ORDER", "DISABLE", "ENABLE",
                                    "ROW_FORMAT", "KEY_BLOCK_SIZE", "PARTITION", "REMOVE", "TRUNCATE", "COALESCE",
                                    "REORGANIZE", "EXCHANGE", "ANALYZE", "CHECK", "OPTIMIZE", "REBUILD", "REPAIR",
                                    "DISCARD", "IMPORT"}));
  if (!setting) fail_expected("ADD, DROP, RENAME or ALTER");
  // The setting's word was only peeked at and is passed here with the rest. Stopping at a comma
  // lets parse_alter go on, as in "ENGINE = InnoDB, ADD c INT".
  skip_to_list_end();
}

// ---- data types -------------------------------------------------------------

// A type name as CAST, "::" and column definitions write it: one or more
// name words (SQLite: any words before a constraint; elsewhere the known
// compounds such as DOUBLE PRECISION and TIMESTAMP WITH TIME ZONE),
// arguments in parentheses, MySQL's attributes, PostgreSQL's array marks.
void Parser::parse_data_type() {
  const Token& first = peek();
  if (first.kind != TokenKind::kWord && first.kind != TokenKind::kQuotedIdentifier) fail_expected("a data type");
  // The first word is kept, upper-cased, because the compound forms below and the time zone test
  // are chosen by it after the token has been passed.
  const std::string upper = core::ascii_upper(advance().text);
  // The dot counts only with a name behind it; the two advances pass the dot and that name, as in
  // pg_catalog.int4.
  while (peek_symbol(".") && (peek(1).kind == TokenKind::kWord || peek(1).kind == TokenKind::kQuotedIdentifier)) {
    advance();
    advance();
  }
  if (sqlite()) {
    // For "UNSIGNED BIG INT NOT NULL" the first word is already taken, the loop passes BIG and
    // INT, and NOT ends it. Reserved words end it as well, so the type does not run into the
    // syntax around it.
    while (peek().kind == TokenKind::kWord && !starts_column_constraint(core::ascii_upper(peek().text)) &&
           !is_reserved_word(peek().text, dialect_)) {
      advance();
    }
  } else if (upper == "DOUBLE") {
    accept_keyword("PRECISION");
  } else if (is_one_of(upper, {"CHARACTER", "CHAR", "NCHAR", "BIT"})) {
    accept_keyword("VARYING");
  } else if (upper == "NATIONAL") {
    if (!accept_keyword("CHARACTER")) expect_keyword("CHAR");
    accept_keyword("VARYING");
  } else if (mysql() && upper == "LONG") {
    if (!accept_keyword("VARCHAR")) accept_keyword("VARBINARY");
  } else if (mysql() && (upper == "UNSIGNED" || upper == "SIGNED")) {
    // Here UNSIGNED or SIGNED is the type itself, as in CAST(x AS UNSIGNED INTEGER). As attributes
    // behind a type, as in INT UNSIGNED, they are taken by the loop further down.
    if (!accept_keyword("INTEGER")) accept_keyword("INT");
  } else if (postgres() && upper == "INTERVAL") {
    const auto field = [this] { return peek_any_keyword({"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"}); };
    // Takes one field or a range such as DAY TO SECOND. A precision after it, as in SECOND(3), is
    // left for the bracket test below.
    if (field()) {
      advance();
      if (accept_keyword("TO")) {
        if (!field()) fail_expected("an interval field");
        advance();
      }
    }
  }
  // Arguments are passed without a check of their content, which covers DECIMAL(10, 2) as well as
  // ENUM('a', 'b').
  if (peek_symbol("(")) skip_bracketed();
  // Comes after the brackets because the precision stands first, as in TIMESTAMP(3) WITH TIME
  // ZONE. The three words are checked together before one is consumed, so a WITH that belongs to
  // something else stays unread.
  if (postgres() && (upper == "TIME" || upper == "TIMESTAMP") && (peek_keyword("WITH") || peek_keyword("WITHOUT")) &&
      peek_keyword("TIME", 1) && peek_keyword("ZONE", 2)) {
    advance();
    advance();
    advance();
  }
  if (mysql()) {
    // Attributes may come in any order and number; the first round that finds none ends the loop.
    while (true) {
      if (accept_keyword("UNSIGNED") || accept_keyword("SIGNED") || accept_keyword("ZEROFILL") ||
          accept_keyword("BINARY") || accept_keyword("ASCII") || accept_keyword("UNICODE")) {
        continue;
      }
      if (accept_keywords({"CHARACTER", "SET"}) || accept_keyword("CHARSET")) {
        if (peek().kind == TokenKind::kString) {
          advance();
        } else {
          parse_name("a character set");
        }
        continue;
      }
      break;
    }
  }
  if (postgres()) {
    while (peek_symbol("[")) skip_bracketed();
    // The other spelling of an array, "int ARRAY" or "int ARRAY[4]"; the marks of "int[3][]" were
    // taken by the loop above.
    if (accept_keyword("ARRAY") && peek_symbol("[")) skip_bracketed();
  }
}

}  // namespace quorvel::sql_parse
