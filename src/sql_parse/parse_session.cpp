// Statements about the session and the server rather than data: SET, SHOW,
// transactions, GRANT and REVOKE, EXPLAIN, USE, and the statements taken
// whole up to their end (docs/sql_parse.md); the choice among the
// statements that are neither queries nor data changes. All become
// OtherStatement.

#include "core/ascii_text.hpp"
#include "sql_parse/parser.hpp"
#include "sql_parse/sql_keywords.hpp"

namespace quorvel::sql_parse {
namespace {

// Statements taken whole, by their first word.
bool is_skipped_statement(std::string_view upper, SqlDialect dialect) {
  // The match is exact, so the caller must pass the word already upper-cased. A word missing from
  // its dialect's list ends as an error in parse_other_statement, not as a skipped statement.
  switch (dialect) {
    case SqlDialect::kPostgres:
      return is_one_of(upper, {"COMMENT", "VACUUM", "ANALYZE", "ANALYSE", "REINDEX", "CLUSTER", "COPY", "DO", "CALL",
                               "LOCK", "LISTEN", "NOTIFY", "UNLISTEN", "PREPARE", "EXECUTE", "DEALLOCATE", "DECLARE",
                               "FETCH", "MOVE", "CLOSE", "DISCARD", "RESET", "CHECKPOINT", "LOAD", "SECURITY",
                               "REFRESH", "IMPORT", "REASSIGN", "MERGE"});
    case SqlDialect::kMysql:
      return is_one_of(upper, {"CALL", "LOCK", "UNLOCK", "LOAD", "HANDLER", "OPTIMIZE", "REPAIR", "CHECK", "CHECKSUM",
                               "ANALYZE", "FLUSH", "KILL", "RESET", "PURGE", "RENAME", "PREPARE", "EXECUTE",
                               "DEALLOCATE", "DO", "INSTALL", "UNINSTALL", "CACHE", "HELP", "BINLOG", "XA", "SIGNAL",
                               "RESIGNAL"});
    case SqlDialect::kSqlite:
      return is_one_of(upper, {"PRAGMA", "VACUUM", "ANALYZE", "REINDEX", "ATTACH", "DETACH"});
  }
  return false;
}

}  // namespace

// Chooses by the first word but leaves it at the cursor, so the function called takes that word
// itself; the branches handled here call advance() first. A word the dialect lacks falls through
// all the tests to the final error, as SET does for SQLite.
Statement Parser::parse_other_statement() {
  if (peek().kind != TokenKind::kWord) fail_expected("a statement");
  const std::string upper = core::ascii_upper(peek().text);
  if (upper == "CREATE") return parse_create();
  if (upper == "DROP") return parse_drop();
  if (upper == "ALTER") return parse_alter();
  if (upper == "SET" && !sqlite()) return parse_set();
  // END is left out for MySQL and ABORT for all but PostgreSQL; there those words reach the final
  // error.
  if (is_one_of(upper, {"BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"}) ||
      (!mysql() && upper == "END") || (postgres() && upper == "ABORT")) {
    return parse_transaction();
  }
  if ((upper == "GRANT" || upper == "REVOKE") && !sqlite()) return parse_grant_or_revoke(upper == "GRANT");
  if (upper == "EXPLAIN" || (mysql() && (upper == "DESCRIBE" || upper == "DESC"))) return parse_explain();
  if (upper == "TRUNCATE" && !sqlite()) {
    advance();
    accept_keyword("TABLE");
    do {
      if (postgres()) accept_keyword("ONLY");
      parse_name_path("a table name");
      // PostgreSQL lets a "*" follow the table name. It is taken here because parse_name_path
      // reads only names and dots.
      if (postgres()) accept_symbol("*");
    } while (accept_symbol(","));
    if (postgres()) {
      // RESTART or CONTINUE commits to IDENTITY, so either word alone is an error, while leaving
      // out the whole clause is fine.
      if (accept_keyword("RESTART") || accept_keyword("CONTINUE")) expect_keyword("IDENTITY");
      if (!accept_keyword("CASCADE")) accept_keyword("RESTRICT");
    }
    return OtherStatement{};
  }
  if (upper == "SHOW" && postgres()) {
    // SHOW name, SHOW ALL and the few spelled-out settings.
    advance();
    // The spelled-out forms are tried before the plain name. accept_keywords moves only on a full
    // match, so SHOW TIME without ZONE still has TIME at the cursor for parse_name_path.
    if (!accept_keyword("ALL") && !accept_keywords({"TIME", "ZONE"}) &&
        !accept_keywords({"TRANSACTION", "ISOLATION", "LEVEL"}) && !accept_keywords({"SESSION", "AUTHORIZATION"})) {
      parse_name_path("a setting name");
    }
    return OtherStatement{};
  }
  if (upper == "SHOW" && mysql()) {
    advance();
    // Only the presence of a first word is checked; what follows needs balanced brackets and
    // nothing more.
    if (peek().kind != TokenKind::kWord) fail_expected("what to show");
    skip_to_statement_end();
    return OtherStatement{};
  }
  if (upper == "USE" && mysql()) {
    advance();
    parse_name("a database name");
    return OtherStatement{};
  }
  // Nothing has to follow the first word, so a bare VACUUM passes. The rest is checked for
  // balanced brackets only.
  if (is_skipped_statement(upper, dialect_)) {
    advance();
    skip_to_statement_end();
    return OtherStatement{};
  }
  fail_expected("a statement");
}

// PostgreSQL: SET [SESSION | LOCAL] name {TO | =} value, …, where a value
// is one word, string or number, and the spelled-out forms (TIME ZONE,
// NAMES, ROLE, TRANSACTION, …). MySQL: SET [GLOBAL | SESSION | …] name =
// expression, … and its own spelled-out forms. The spelled-out forms past
// their first words are taken whole.
Statement Parser::parse_set() {
  advance();
  if (postgres()) {
    // SESSION is a scope in SET SESSION x = 1 but part of the form in SET SESSION AUTHORIZATION
    // bob. In the second case the word must stay at the cursor, because the spelled-out branch
    // below looks for it. LOCAL is tried only when SESSION was not taken, so the two cannot be
    // combined.
    if (!(peek_keyword("SESSION") && peek_any_keyword({"AUTHORIZATION", "CHARACTERISTICS"}, 1)) &&
        !accept_keyword("SESSION")) {
      accept_keyword("LOCAL");
    }
    if (accept_keywords({"TIME", "ZONE"})) {
      // INTERVAL '-8' HOUR spans several tokens and so needs the expression reader; the other
      // zones are one token with an optional sign, as in -5.
      if (peek_keyword("INTERVAL")) {
        parse_expr();
      } else {
        if (!accept_symbol("-")) accept_symbol("+");
        if (peek().kind != TokenKind::kString && peek().kind != TokenKind::kNumber && peek().kind != TokenKind::kWord) {
          fail_expected("a time zone");
        }
        advance();
      }
      return OtherStatement{};
    }
    // The second token decides: SET ROLE admin is taken here, while SET role = admin and SET role
    // TO admin go on to the general form as ordinary settings.
    if (peek_any_keyword({"TRANSACTION", "SESSION", "ROLE", "CONSTRAINTS", "SCHEMA", "NAMES", "XML"}) &&
        !peek_symbol("=", 1) && !peek_keyword("TO", 1)) {
      advance();
      if (at_statement_end()) fail_expected("a value");
      skip_to_statement_end();
      return OtherStatement{};
    }
    parse_name_path("a setting name");
    if (!accept_symbol("=")) expect_keyword("TO");
    do {
      if (!accept_symbol("-")) accept_symbol("+");
      const Token& value = peek();
      // ON, TRUE, FALSE and DEFAULT are values even where the dialect reserves them; another
      // reserved word here means the value is missing.
      const bool word_value = value.kind == TokenKind::kWord &&
                              (!is_reserved_word(value.text, dialect_) ||
                               is_one_of(core::ascii_upper(value.text), {"ON", "TRUE", "FALSE", "DEFAULT"}));
      if (!word_value && value.kind != TokenKind::kString && value.kind != TokenKind::kNumber &&
          value.kind != TokenKind::kQuotedIdentifier) {
        fail_expected("a value");
      }
      advance();
    } while (accept_symbol(","));
    return OtherStatement{};
  }
  // A following "=" marks the word as a variable's name, so it is left for the assignment loop
  // below.
  if (peek_any_keyword({"TRANSACTION", "NAMES", "CHARACTER", "CHARSET", "ROLE", "PASSWORD", "DEFAULT", "STATEMENT"}) &&
      !peek_symbol("=", 1)) {
    advance();
    if (at_statement_end()) fail_expected("a value");
    skip_to_statement_end();
    return OtherStatement{};
  }
  do {
    // The scope is read anew for each assignment, as in SET GLOBAL a = 1, SESSION b = 2. A scope
    // word directly before "=" is kept as the variable's name.
    while (peek_any_keyword({"SESSION", "LOCAL", "GLOBAL", "PERSIST", "PERSIST_ONLY"}) && !peek_symbol("=", 1)) {
      advance();
    }
    // A variable the tokenizer marks as a parameter is one token and skips the name rules.
    if (peek().kind == TokenKind::kParameter) {
      advance();
    } else {
      parse_name_path("a variable name");
    }
    if (!accept_symbol("=")) expect_symbol(":=");
    // These words stand as whole values only when a comma, a semicolon or the end follows.
    // Otherwise the word begins something longer and parse_expr reads it from the start.
    if (peek_any_keyword({"ON", "OFF", "DEFAULT", "ALL"}) &&
        (peek_symbol(",", 1) || peek_symbol(";", 1) || peek(1).kind == TokenKind::kEnd)) {
      advance();
    } else {
      parse_expr();
    }
  } while (accept_symbol(","));
  return OtherStatement{};
}

// BEGIN, START TRANSACTION, COMMIT, END, ROLLBACK [TO SAVEPOINT],
// SAVEPOINT and RELEASE with the modes each dialect knows.
Statement Parser::parse_transaction() {
  // The first word is consumed here and kept, since the later branches still depend on which
  // statement it was.
  const std::string upper = core::ascii_upper(advance().text);
  if (upper == "SAVEPOINT") {
    parse_name("a savepoint name");
    return OtherStatement{};
  }
  if (upper == "RELEASE") {
    if (mysql()) {
      expect_keyword("SAVEPOINT");
    } else {
      accept_keyword("SAVEPOINT");
    }
    parse_name("a savepoint name");
    return OtherStatement{};
  }
  if (upper == "START") expect_keyword("TRANSACTION");
  if (sqlite()) {
    // At most one locking mode is taken: each test runs only if the one before it did not match.
    if (upper == "BEGIN" && !accept_keyword("DEFERRED") && !accept_keyword("IMMEDIATE")) accept_keyword("EXCLUSIVE");
    if (accept_keyword("TRANSACTION") && peek_name()) advance();
    if (upper == "ROLLBACK" && accept_keyword("TO")) {
      accept_keyword("SAVEPOINT");
      parse_name("a savepoint name");
    }
    return OtherStatement{};
  }
  // START has already taken its TRANSACTION above. MySQL takes only WORK here, so a TRANSACTION
  // after its COMMIT stays unread and parse_statements rejects it.
  if (upper != "START" && !accept_keyword("WORK") && !mysql()) accept_keyword("TRANSACTION");
  if (upper == "ROLLBACK" && accept_keyword("TO")) {
    accept_keyword("SAVEPOINT");
    parse_name("a savepoint name");
    return OtherStatement{};
  }
  if (upper == "BEGIN" || upper == "START") {
    // No modes are read after MySQL's BEGIN; a leftover token fails the end-of-statement check in
    // parse_statements.
    if (mysql() && upper == "BEGIN") return OtherStatement{};
    // Modes: ISOLATION LEVEL …, READ WRITE, READ ONLY, [NOT] DEFERRABLE,
    // WITH CONSISTENT SNAPSHOT; commas between them.
    bool first = true;
    // A comma is optional between modes but not allowed before the first. In READ ONLY, with
    // nothing after the comma, the second round takes the comma, finds no mode and fails. Branches
    // with an empty body did their work in the condition.
    while (!at_statement_end()) {
      if (!first) accept_symbol(",");
      first = false;
      if (accept_keywords({"ISOLATION", "LEVEL"})) {
        if (accept_keyword("READ")) {
          if (!accept_keyword("COMMITTED")) expect_keyword("UNCOMMITTED");
        } else if (accept_keyword("REPEATABLE")) {
          expect_keyword("READ");
        } else {
          expect_keyword("SERIALIZABLE");
        }
      } else if (accept_keyword("READ")) {
        if (!accept_keyword("WRITE")) expect_keyword("ONLY");
      } else if (postgres() && (accept_keywords({"NOT", "DEFERRABLE"}) || accept_keyword("DEFERRABLE"))) {
      } else if (mysql() && accept_keywords({"WITH", "CONSISTENT", "SNAPSHOT"})) {
      } else {
        fail_expected("a transaction mode");
      }
    }
    return OtherStatement{};
  }
  // COMMIT, END, ROLLBACK, ABORT: [AND [NO] CHAIN], MySQL's [[NO] RELEASE].
  if (accept_keyword("AND")) {
    accept_keyword("NO");
    expect_keyword("CHAIN");
  }
  // Both forms are optional. NO without RELEASE is not consumed, so it is reported as text after
  // the statement's end.
  if (mysql() && !accept_keyword("RELEASE")) accept_keywords({"NO", "RELEASE"});
  return OtherStatement{};
}

// GRANT … ON … TO …, GRANT role TO …, REVOKE … FROM …: checked for that
// frame only; privileges, objects and grantees are not read one by one.
Statement Parser::parse_grant_or_revoke(bool grant) {
  advance();
  const std::string_view target_word = grant ? "TO" : "FROM";
  // A bracketed group is passed over whole, so a column list as in SELECT (a, b) cannot end the
  // search with a word inside it.
  auto skip_until = [this](std::initializer_list<std::string_view> words) {
    while (!at_statement_end() && !peek_any_keyword(words)) {
      if (peek_symbol("(")) {
        skip_bracketed();
      } else {
        advance();
      }
    }
  };
  if (at_statement_end()) fail_expected("a privilege or a role");
  // Stopping at either word separates the two shapes: GRANT SELECT ON t TO bob stops at ON, GRANT
  // admin TO bob at TO, and the object part is then left out.
  skip_until({"ON", target_word});
  if (accept_keyword("ON")) {
    // Checked before skipping, because skip_until would accept an empty object without complaint.
    if (at_statement_end() || peek_keyword(target_word)) fail_expected("an object");
    skip_until({target_word});
  }
  expect_keyword(target_word);
  if (at_statement_end()) fail_expected("a grantee");
  skip_to_statement_end();
  return OtherStatement{};
}

// Takes the dialect's options and then parses the explained statement in full, so its syntax
// errors surface, but its tree is dropped and the caller gets only an OtherStatement.
Statement Parser::parse_explain() {
  advance();
  if (postgres() && peek_symbol("(")) {
    skip_bracketed();
  } else if (postgres()) {
    accept_keyword("ANALYZE");
    accept_keyword("VERBOSE");
  } else if (sqlite()) {
    accept_keywords({"QUERY", "PLAN"});
  } else {
    if (accept_keyword("FORMAT")) {
      expect_symbol("=");
      parse_name("a format");
    }
    if (!accept_keyword("EXTENDED") && !accept_keyword("PARTITIONS")) accept_keyword("ANALYZE");
    // MySQL uses the same words for a plan and for a table's columns. A name that starts neither a
    // query nor a data change is a table, so DESCRIBE users id reads a table and a column.
    if (peek_name() && !peek_query_start() && !peek_any_keyword({"INSERT", "UPDATE", "DELETE", "REPLACE"})) {
      // EXPLAIN / DESCRIBE of a table, with an optional column.
      parse_name_path("a table name");
      if (!at_statement_end()) parse_name("a column name");
      return OtherStatement{};
    }
  }
  parse_statement();
  return OtherStatement{};
}

}  // namespace quorvel::sql_parse
