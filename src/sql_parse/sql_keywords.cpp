/*
 * Answers three questions about a word: whether a dialect reserves it, whether it can name a
 * function, and whether it can be an alias without AS. The answers come from sets built on first
 * use and not changed afterwards, so calls need no order. Each public function first makes an
 * uppercase copy of the word, because the sets hold uppercase words and match exactly. The alias
 * check combines the dialect's reserved set with one list of clause words shared by the dialects,
 * with a single exception for MySQL.
 */
#include "sql_parse/sql_keywords.hpp"

#include <string>
#include <unordered_set>

#include "core/ascii_text.hpp"

namespace quorvel::sql_parse {
namespace {

using WordSet = std::unordered_set<std::string_view>;

// PostgreSQL 15: reserved and type/function-name keywords.
const WordSet& postgres_reserved() {
  // Built once, on the first call; the language makes concurrent first callers wait for it. The
  // views point at string literals, which live as long as the program. An entry not in uppercase
  // would never match.
  static const WordSet words{
      "ALL", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC", "AUTHORIZATION", "BINARY", "BOTH",
      "CASE", "CAST", "CHECK", "COLLATE", "COLLATION", "COLUMN", "CONCURRENTLY", "CONSTRAINT", "CREATE", "CROSS",
      "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME", "CURRENT_TIMESTAMP",
      "CURRENT_USER", "DEFAULT", "DEFERRABLE", "DESC", "DISTINCT", "DO", "ELSE", "END", "EXCEPT", "FALSE", "FETCH",
      "FOR", "FOREIGN", "FREEZE", "FROM", "FULL", "GRANT", "GROUP", "HAVING", "ILIKE", "IN", "INITIALLY", "INNER",
      "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "LATERAL", "LEADING", "LEFT", "LIKE", "LIMIT", "LOCALTIME",
      "LOCALTIMESTAMP", "NATURAL", "NOT", "NOTNULL", "NULL", "OFFSET", "ON", "ONLY", "OR", "ORDER", "OUTER",
      "OVERLAPS", "PLACING", "PRIMARY", "REFERENCES", "RETURNING", "RIGHT", "SELECT", "SESSION_USER", "SIMILAR",
      "SOME", "SYMMETRIC", "TABLE", "TABLESAMPLE", "THEN", "TO", "TRAILING", "TRUE", "UNION", "UNIQUE", "USER",
      "USING", "VARIADIC", "VERBOSE", "WHEN", "WHERE", "WINDOW", "WITH"};
  return words;
}

// The type/function-name keywords: reserved as names, callable.
const WordSet& postgres_callable() {
  // Each word here is also in postgres_reserved(). For "left" both is_reserved_word and
  // is_callable_reserved_word are true; for "select" only the first is.
  static const WordSet words{"AUTHORIZATION", "BINARY", "COLLATION", "CONCURRENTLY", "CROSS", "CURRENT_SCHEMA",
                             "FREEZE", "FULL", "ILIKE", "INNER", "IS", "ISNULL", "JOIN", "LEFT", "LIKE", "NATURAL",
                             "NOTNULL", "OUTER", "OVERLAPS", "RIGHT", "SIMILAR", "TABLESAMPLE", "VERBOSE"};
  return words;
}

// MariaDB 10.11: the words a column may not be named without quotes.
const WordSet& mysql_reserved() {
  // FULL and WINDOW are absent, so neither counts as reserved. clause_words() holds both, and
  // is_clause_word lets only FULL through as an alias.
  static const WordSet words{
      "ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ASENSITIVE", "BEFORE", "BETWEEN", "BIGINT",
      "BINARY", "BLOB", "BOTH", "BY", "CALL", "CASCADE", "CASE", "CHANGE", "CHAR", "CHARACTER", "CHECK", "COLLATE",
      "COLUMN", "CONDITION", "CONSTRAINT", "CONTINUE", "CONVERT", "CREATE", "CROSS", "CURRENT_DATE", "CURRENT_ROLE",
      "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASES", "DAY_HOUR", "DAY_MICROSECOND",
      "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DELAYED", "DELETE", "DELETE_DOMAIN_ID",
      "DESC", "DESCRIBE", "DETERMINISTIC", "DISTINCT", "DISTINCTROW", "DIV", "DOUBLE", "DO_DOMAIN_IDS", "DROP", "DUAL",
      "EACH", "ELSE", "ELSEIF", "ENCLOSED", "ESCAPED", "EXCEPT", "EXISTS", "EXIT", "EXPLAIN", "FALSE", "FETCH", "FLOAT",
      "FLOAT4", "FLOAT8", "FOR", "FORCE", "FOREIGN", "FROM", "FULLTEXT", "GRANT", "GROUP", "HAVING", "HIGH_PRIORITY",
      "HOUR_MICROSECOND", "HOUR_MINUTE", "HOUR_SECOND", "IF", "IGNORE", "IGNORE_DOMAIN_IDS", "INTERSECT", "IN",
      "INDEX", "INFILE", "INNER", "INOUT", "INSENSITIVE", "INSERT", "INT", "INT1", "INT2", "INT3", "INT4", "INT8",
      "INTEGER", "INTERVAL", "INTO", "IS", "ITERATE", "JOIN", "KEY", "KEYS", "KILL", "LEADING", "LEAVE", "LEFT", "LIKE",
      "LIMIT", "LINEAR", "LINES", "LOAD", "LOCALTIME", "LOCALTIMESTAMP", "LOCK", "LONG", "LONGBLOB", "LONGTEXT",
      "LOOP", "LOW_PRIORITY", "MASTER_SSL_VERIFY_SERVER_CERT", "MASTER_DEMOTE_TO_REPLICA", "MASTER_DEMOTE_TO_SLAVE",
      "MATCH", "MAXVALUE", "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT", "MIDDLEINT", "MINUTE_MICROSECOND",
      "MINUTE_SECOND", "MOD", "MODIFIES", "NATURAL", "NOT", "NO_WRITE_TO_BINLOG", "NULL", "NUMERIC", "OFFSET", "ON",
      "OPTIMIZE", "OPTIONALLY", "OR", "ORDER", "OUT", "OUTER", "OUTFILE", "OVER", "PAGE_CHECKSUM", "PARSE_VCOL_EXPR",
      "PARTITION", "PORTION", "PRECISION", "PRIMARY", "PROCEDURE", "PURGE", "RANGE", "READ", "READ_WRITE", "READS",
      "REAL", "RECURSIVE", "REFERENCES", "REGEXP", "RELEASE", "RENAME", "REPLACE", "REPEAT", "REQUIRE", "RESIGNAL",
      "RESTRICT", "RETURN", "RETURNING", "REVOKE", "RIGHT", "RLIKE", "ROWS", "ROW_NUMBER", "SCHEMAS",
      "SECOND_MICROSECOND", "SELECT", "SENSITIVE", "SEPARATOR", "SET", "SHOW", "SIGNAL", "SMALLINT", "SPATIAL",
      "SPECIFIC", "REF_SYSTEM_ID", "SQL", "SQLEXCEPTION", "SQLSTATE", "SQLWARNING", "SQL_BIG_RESULT",
      "SQL_CALC_FOUND_ROWS", "SQL_SMALL_RESULT", "SSL", "STARTING", "STATS_AUTO_RECALC", "STATS_PERSISTENT",
      "STATS_SAMPLE_PAGES", "STRAIGHT_JOIN", "TABLE", "TERMINATED", "THEN", "TINYBLOB", "TINYINT", "TINYTEXT", "TO",
      "TRAILING", "TRIGGER", "TRUE", "UNDO", "UNION", "UNIQUE", "UNLOCK", "UNSIGNED", "UPDATE", "USAGE", "USE",
      "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "VALUES", "VARBINARY", "VARCHAR", "VARCHARACTER", "VARYING",
      "WHEN", "WHERE", "WHILE", "WITH", "WRITE", "XOR", "YEAR_MONTH", "ZEROFILL"};
  return words;
}

// Reserved MySQL words that are also the names of functions.
const WordSet& mysql_callable() {
  static const WordSet words{"CHAR",  "CONVERT", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME",
                             "CURRENT_TIMESTAMP", "CURRENT_USER", "DEFAULT", "IF", "INSERT", "INTERVAL",
                             "LEFT", "LOCALTIME", "LOCALTIMESTAMP", "MOD", "REPEAT", "REPLACE", "RIGHT",
                             "ROW_NUMBER", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "VALUES", "MATCH"};
  return words;
}

// SQLite 3.40: keywords that never fall back to a name.
const WordSet& sqlite_reserved() {
  // LEFT, CROSS and NATURAL are absent, so is_reserved_word is false for them. Only clause_words()
  // keeps them from being aliases; without it, "a LEFT JOIN b" could take LEFT as the alias of a.
  static const WordSet words{
      "ADD",    "ALL",        "ALTER",   "AND",    "AS",      "AUTOINCREMENT", "BETWEEN",   "CASE",    "CAST",
      "CHECK",  "COLLATE",    "COMMIT",  "CONSTRAINT", "CREATE", "DEFAULT",    "DEFERRABLE", "DELETE", "DISTINCT",
      "DROP",   "ELSE",       "ESCAPE",  "EXCEPT", "EXISTS",  "FOREIGN",       "FROM",      "GROUP",   "HAVING",
      "IN",     "INDEX",      "INSERT",  "INTERSECT", "INTO", "IS",            "ISNULL",    "JOIN",    "LIMIT",
      "NOT",    "NOTHING",    "NOTNULL", "NULL",   "ON",      "OR",            "ORDER",     "PRIMARY", "RAISE",
      "REFERENCES", "RETURNING", "SELECT", "SET",  "TABLE",   "THEN",          "TO",        "TRANSACTION", "UNION",
      "UNIQUE", "UPDATE",     "USING",   "VALUES", "WHEN",    "WHERE"};
  return words;
}

// None of these words is in sqlite_reserved(), so in SQLite a word can be callable without being
// reserved: "like" gives false from is_reserved_word and true from is_callable_reserved_word.
const WordSet& sqlite_callable() {
  static const WordSet words{"REPLACE", "GLOB", "LIKE"};
  return words;
}

// Words that begin a clause, a join or a table hint, so that a name before
// them never takes them as its alias, whether the dialect reserves them or
// not.
const WordSet& clause_words() {
  // An entry matters where a dialect does not reserve the word itself. MINUS and INDEXED are in
  // none of the reserved sets, so this list alone stops them from being aliases. A word added here
  // is lost as a bare alias in all dialects, while is_reserved_word still answers as before.
  static const WordSet words{"FROM",     "WHERE",   "GROUP",  "HAVING",    "ORDER",   "LIMIT",   "OFFSET",
                             "FETCH",    "WINDOW",  "UNION",  "EXCEPT",    "INTERSECT", "MINUS", "ON",
                             "USING",    "JOIN",    "INNER",  "LEFT",      "RIGHT",   "FULL",    "CROSS",
                             "NATURAL",  "OUTER",   "STRAIGHT_JOIN", "SET", "INTO",   "VALUES",  "FOR",
                             "LOCK",     "RETURNING", "TABLESAMPLE", "INDEXED", "NOT", "PARTITION", "USE",
                             "FORCE",    "IGNORE",  "WITH",   "AS",        "WHEN",    "THEN",    "ELSE",
                             "END",      "AND",     "OR",     "IS",        "IN",      "LIKE",    "BETWEEN"};
  return words;
}

// MySQL has no FULL JOIN: "a full JOIN b" is table a, alias full.
bool is_clause_word(std::string_view upper, SqlDialect dialect) {
  // `upper` must already be uppercase, since the comparison and the lookup are exact. The
  // exception works because mysql_reserved() lacks FULL too; SQLite also does not reserve it, but
  // still refuses it as an alias through the lookup below.
  if (dialect == SqlDialect::kMysql && upper == "FULL") return false;
  return clause_words().contains(upper);
}

// Returns an owned string that callers keep in a local, because the set lookups view its
// characters.
std::string upper_word(std::string_view word) { return core::ascii_upper(word); }

}  // namespace

bool is_reserved_word(std::string_view word, SqlDialect dialect) {
  const std::string upper = upper_word(word);
  switch (dialect) {
    case SqlDialect::kPostgres:
      return postgres_reserved().contains(upper);
    case SqlDialect::kMysql:
      return mysql_reserved().contains(upper);
    case SqlDialect::kSqlite:
      return sqlite_reserved().contains(upper);
  }
  // Reached only with a dialect value that has no case above, which then reserves nothing.
  return false;
}

// Does not check that the word is reserved, so false has two meanings: for PostgreSQL, "foo" is an
// ordinary name and "select" is reserved but not callable, and both give false. Ask
// is_reserved_word as well to tell them apart.
bool is_callable_reserved_word(std::string_view word, SqlDialect dialect) {
  const std::string upper = upper_word(word);
  switch (dialect) {
    case SqlDialect::kPostgres:
      return postgres_callable().contains(upper);
    case SqlDialect::kMysql:
      return mysql_callable().contains(upper);
    case SqlDialect::kSqlite:
      return sqlite_callable().contains(upper);
  }
  return false;
}

bool can_be_bare_alias(std::string_view word, SqlDialect dialect) {
  const std::string upper = upper_word(word);
  // For MySQL, "full" passes both tests, "window" passes the first and fails the second, and
  // "select" fails the first. is_clause_word does not change case itself, so it relies on the copy
  // made above.
  return !is_reserved_word(upper, dialect) && !is_clause_word(upper, dialect);
}

}  // namespace quorvel::sql_parse
