// The PostgreSQL dialect against PostgreSQL's own parser (libpg_query): the
// corpus's PostgreSQL statements and every SQL text written in the
// project's tests are accepted or refused by both alike, except where a
// difference is listed with its reason.

#include <gtest/gtest.h>
#include <pg_query.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ascii_text.hpp"
#include "db/sql/sql_split.hpp"
#include "sql_parse/sql_corpus.hpp"
#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_parser.hpp"

namespace quorvel::sql_parse {
namespace sql_postgres_oracle_integration_test {

namespace fs = std::filesystem;

// The message stays empty for an accepted statement. It only feeds the failure output and is never
// compared between the two parsers.
struct Verdict {
  bool accepted = false;
  std::string message{};
};

Verdict postgres_parser(const std::string& sql) {
  // libpg_query reads a C string, so a text holding a NUL would be cut there; the test over the
  // project's sources skips such texts.
  PgQueryParseResult result = pg_query_parse(sql.c_str());
  // Copies the message into the verdict before the result is freed, because the error text belongs
  // to the result.
  Verdict verdict{result.error == nullptr, result.error ? result.error->message : ""};
  pg_query_free_parse_result(result);
  return verdict;
}

Verdict our_parser(const std::string& sql) {
  try {
    parse_sql(sql, SqlDialect::kPostgres);
    return {true, ""};
  } catch (const SqlParseError& error) {
    // Only SqlParseError counts as a refusal; any other exception escapes and fails the test.
    return {false, error.what()};
  }
}

TEST(PostgresOracle, AgreesOnTheCorpus) {
  int compared = 0;
  for (const testing::CorpusStatement& statement : testing::kSqlCorpus) {
    if ((statement.engines & testing::kOnPostgres) == 0) continue;
    SCOPED_TRACE(statement.sql);
    const std::string sql(statement.sql);
    const Verdict theirs = postgres_parser(sql);
    const Verdict ours = our_parser(sql);
    // A listed difference must still exist: once both parsers agree on the statement, the test
    // fails until its entry is taken off the list.
    if (const testing::KnownDifference* known = testing::known_corpus_difference(sql, testing::kOnPostgres)) {
      EXPECT_NE(ours.accepted, theirs.accepted) << "no longer differs: " << known->reason;
    } else {
      EXPECT_EQ(ours.accepted, theirs.accepted) << "libpg_query: " << theirs.message << "\nours: " << ours.message;
    }
    ++compared;
  }
  // Guards against an empty run: if the filter let nothing through, the checks above would pass
  // without having compared anything.
  EXPECT_GT(compared, 150);
}

// ---- the SQL texts of the project's tests ---------------------------------

// The C++ string literals of `source`, adjacent ones joined, escapes
// decoded; raw strings R"d(...)d" taken as written.
std::vector<std::string> string_literals(const std::string& source) {
  // Literals gather in current until something other than white space or a comment follows.
  // "SELECT a " "FROM t", thus gives the single text SELECT a FROM t at the comma, joined as the
  // C++ compiler would join it. A comment or raw string left open at the end of the source stops
  // the scan, and what was gathered before it is still returned.
  std::vector<std::string> literals;
  std::string current;
  bool joining = false;
  std::size_t i = 0;
  // Only a run that contained a literal is stored, so plain punctuation adds nothing, while an
  // empty literal "" does add an empty text.
  auto finish = [&] {
    if (joining) literals.push_back(current);
    current.clear();
    joining = false;
  };
  while (i < source.size()) {
    const char c = source[i];
    // Comments are skipped before quotes are looked at, so a quote inside a comment opens nothing.
    // finish() is not called, which lets literals on either side of a comment still join.
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    if (c == '\'') {
      // A character literal ('"' must not open a string), or a digit
      // separator (1'000), which skips one digit group harmlessly.
      const std::size_t close = source.find('\'', i + 1 + (source[i + 1] == '\\' ? 2 : 1));
      if (close == std::string::npos) break;
      i = close + 1;
      finish();
      continue;
    }
    // The R counts as a raw-string prefix only when no letter, digit or underscore comes before
    // it, so a name ending in R is not mistaken for one.
    if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"' &&
        (i == 0 || !(std::isalnum(static_cast<unsigned char>(source[i - 1])) || source[i - 1] == '_'))) {
      const std::size_t open = source.find('(', i + 2);
      if (open == std::string::npos) break;
      // The delimiter is part of the ending: R"sql(...)sql" closes only at )sql", so a )" inside
      // the text does not end it.
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = source.find(close, open);
      if (end == std::string::npos) break;
      current += source.substr(open + 1, end - open - 1);
      joining = true;
      i = end + close.size();
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < source.size() && source[i] != '"') {
        if (source[i] != '\\') {
          current.push_back(source[i++]);
          continue;
        }
        // The backslash and the next character are consumed together, so an escaped quote cannot
        // end the literal.
        const char e = source[i + 1];
        i += 2;
        switch (e) {
          case 'n': current.push_back('\n'); break;
          case 't': current.push_back('\t'); break;
          case 'r': current.push_back('\r'); break;
          case '0': current.push_back('\0'); break;
          // Takes as many hex digits as follow, the way C++ does, so \x41 gives the one byte 65.
          case 'x': {
            std::size_t end = i;
            while (end < source.size() && std::isxdigit(static_cast<unsigned char>(source[end]))) ++end;
            current.push_back(static_cast<char>(std::stoi(source.substr(i, end - i), nullptr, 16)));
            i = end;
            break;
          }
          default: current.push_back(e);
        }
      }
      ++i;
      joining = true;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) finish();
    ++i;
  }
  finish();
  return literals;
}

// Texts that begin with a statement's first word.
bool looks_like_sql(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  std::size_t end = start;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  // The first word must be followed by white space, so a lone BEGIN, COMMIT; or SELECT(1) is not
  // taken.
  if (end == start || end >= text.size() || !std::isspace(static_cast<unsigned char>(text[end]))) return false;
  const std::string word = core::ascii_upper(text.substr(start, end - start));
  for (const char* first : {"SELECT", "WITH", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "TRUNCATE",
                            "GRANT", "REVOKE", "EXPLAIN", "VALUES", "BEGIN", "COMMIT", "ROLLBACK", "SET", "SHOW"}) {
    if (word == first) return true;
  }
  return false;
}

// Why our parser may accept a statement PostgreSQL's refuses, or none.
// The kinds taken whole (docs/sql_parse.md) count as valid whatever they
// hold; SQL Server's APPLY and TOP are accepted for its text.
const char* known_statement_difference(const std::string& statement) {
  std::vector<std::string> words = db::leading_keywords(statement, 6);
  // With these modifiers removed the second word names the object kind: CREATE OR REPLACE TEMP
  // VIEW is reduced to CREATE and then VIEW.
  std::erase_if(words, [](const std::string& word) {
    return word == "OR" || word == "REPLACE" || word == "TEMP" || word == "TEMPORARY" || word == "GLOBAL" ||
           word == "LOCAL" || word == "UNLOGGED";
  });
  const std::string first = words.empty() ? "" : words[0];
  const std::string second = words.size() > 1 ? words[1] : "";
  if (const testing::KnownDifference* known = testing::known_corpus_difference(statement, testing::kOnPostgres)) {
    return known->reason.data();
  }
  const std::string upper = core::ascii_upper(statement);
  if (upper.find("CROSS APPLY") != std::string::npos || upper.find("OUTER APPLY") != std::string::npos) {
    return "SQL Server's APPLY joins are accepted in the PostgreSQL dialect";
  }
  if (upper.find("SELECT TOP ") != std::string::npos) return "SQL Server's TOP is accepted in the PostgreSQL dialect";
  for (const char* whole : {"GRANT", "REVOKE", "COMMENT", "VACUUM", "ANALYZE", "ANALYSE", "REINDEX", "CLUSTER", "COPY",
                            "DO", "CALL", "LOCK", "LISTEN", "NOTIFY", "UNLISTEN", "PREPARE", "EXECUTE", "DEALLOCATE",
                            "DECLARE", "FETCH", "MOVE", "CLOSE", "DISCARD", "RESET", "CHECKPOINT", "LOAD", "SECURITY",
                            "REFRESH", "IMPORT", "REASSIGN", "MERGE"}) {
    if (first == whole) return "a statement kind taken whole";
  }
  if (first == "CREATE" || first == "DROP" || first == "ALTER") {
    for (const char* kind : {"FUNCTION", "PROCEDURE", "TRIGGER", "AGGREGATE", "ROUTINE", "SEQUENCE", "TYPE",
                             "EXTENSION", "ROLE", "USER", "GROUP", "DOMAIN", "RULE", "POLICY", "SERVER", "TABLESPACE",
                             "COLLATION", "DATABASE", "CAST", "CONVERSION", "OPERATOR", "PUBLICATION", "SUBSCRIPTION",
                             "STATISTICS", "TEXT", "TRANSFORM", "ACCESS", "LANGUAGE", "FOREIGN", "EVENT", "DEFAULT",
                             "LARGE", "OWNED", "SYSTEM"}) {
      if (second == kind) return "an object kind whose definition is taken whole";
    }
    // These kinds are excused for ALTER alone; a CREATE or DROP of a view, index or schema has no
    // excuse here and must match PostgreSQL's verdict.
    if (first == "ALTER" && (second == "VIEW" || second == "INDEX" || second == "SCHEMA" || second == "MATERIALIZED")) {
      return "an object kind whose definition is taken whole";
    }
  }
  // An ordinary SET name = value is not among these, so both parsers have to agree on it.
  if (first == "SET" && (second == "TRANSACTION" || second == "SESSION" || second == "ROLE" || second == "CONSTRAINTS" ||
                         second == "SCHEMA" || second == "NAMES" || second == "XML")) {
    return "a SET form taken whole";
  }
  return nullptr;
}

// Reads the source files at run time, so SQL added to a test's .cpp or .hpp is compared without
// being registered here. The source directory has to be present where the test runs.
TEST(PostgresOracle, AgreesOnTheSqlTextsOfTheProjectsTests) {
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUORVEL_SOURCE_DIR) / "tests")) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
    std::ifstream file(entry.path());
    std::stringstream content;
    content << file.rdbuf();
    for (const std::string& text : string_literals(content.str())) {
      if (!looks_like_sql(text) || text.find('\0') != std::string::npos) continue;
      // Statement by statement, so that one statement taken whole does not
      // excuse its neighbours.
      for (const std::string& statement : db::split_sql_statements(text)) {
        const Verdict theirs = postgres_parser(statement);
        const Verdict ours = our_parser(statement);
        ++compared;
        // Agreement includes refusing the same text, so statements written to be wrong pass as
        // well.
        if (ours.accepted == theirs.accepted) continue;
        // Excuses work one way only: ours may accept what PostgreSQL refuses, but a statement
        // PostgreSQL accepts and ours refuses is always reported, even if the corpus lists it as a
        // known difference.
        if (ours.accepted && known_statement_difference(statement) != nullptr) continue;
        ADD_FAILURE() << entry.path().filename() << ": " << statement << "\nlibpg_query: " << theirs.message
                      << "\nours: " << ours.message;
      }
    }
  }
  // Fails if the directory walk or the literal scan stops finding texts; excused statements count
  // towards the total.
  EXPECT_GT(compared, 500);
}

}  // namespace sql_postgres_oracle_integration_test
}  // namespace quorvel::sql_parse
