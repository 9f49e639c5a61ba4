/*
 * Checks how the opening of an SQL statement is read: its leading words, the kind of action a word
 * stands for, and the table an INSERT names. The word and target readers take the text with a
 * reading, since the dialect decides where comments and quotes end. The action lookup takes a bare
 * word, so it needs no dialect.
 */
#include "sql_lex/statement_head.hpp"

#include <gtest/gtest.h>

namespace quorvel::sql_lex {
namespace {

constexpr SqlReading kPostgres{.dialect = Dialect::kPostgres};
constexpr SqlReading kMysql{.dialect = Dialect::kMysql};
constexpr SqlReading kSqlServer{.dialect = Dialect::kSqlServer};
constexpr SqlReading kSqlite{.dialect = Dialect::kSqlite};

// Comments end where the engine ends them: nested in PostgreSQL, not in
// MySQL; "#" opens one in MySQL only.
TEST(StatementHead, ReadsTheFirstWordAsTheEngineDoes) {
  struct Case {
    std::string_view text;
    SqlReading reading;
    std::string first;
  };
  // An empty result means the text opens with something other than a plain word: a string, a
  // bracketed name, PostgreSQL's "#" symbol, or only a comment. An opening parenthesis is passed
  // over.
  for (const Case& c : std::initializer_list<Case>{
           {"/* a /* b */ SELECT */ DELETE FROM t RETURNING *", kPostgres, "DELETE"},
           {"/* a /* b */ SELECT */ DELETE FROM t", kMysql, "SELECT"},
           {"# note\nDELETE FROM t", kMysql, "DELETE"},
           {"# note\nDELETE FROM t", kPostgres, ""},
           {"(SELECT 1)", kPostgres, "SELECT"},
           {"SELECT*FROM t", kSqlite, "SELECT"},
           {"  -- c\n\tselect 1", kSqlite, "SELECT"},
           {"-- only a comment", kSqlite, ""},
           {"'SELECT' DELETE", kSqlite, ""},
           {"[x] DELETE", kSqlServer, ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(statement_first_word(c.text, c.reading), c.first);
  }
  // The quoted `view` is skipped without using up the limit of 4, so the keyword VIEW is the
  // fourth word and "v" is left out.
  EXPECT_EQ(statement_words("CREATE /* x */ OR REPLACE `view` VIEW v", kMysql, 4),
            (std::vector<std::string>{"CREATE", "OR", "REPLACE", "VIEW"}));
  EXPECT_EQ(statement_words("-- only a comment", kMysql, 4), std::vector<std::string>{});
}

TEST(StatementHead, TellsWhatAStatementDoes) {
  // The empty word is what a text holding only a comment yields.
  EXPECT_EQ(statement_action(""), StatementAction::kNothing);
  EXPECT_EQ(statement_action("with"), StatementAction::kQuery);
  EXPECT_EQ(statement_action("DESCRIBE"), StatementAction::kDescribe);
  EXPECT_EQ(statement_action("Merge"), StatementAction::kRowChange);
  EXPECT_EQ(statement_action("EXEC"), StatementAction::kCall);
  // Letter case is ignored, but the whole word must match: beginning with SELECT is not enough.
  EXPECT_EQ(statement_action("SELECTED"), StatementAction::kOther);
}

TEST(StatementHead, ReadsTheTableAnInsertWritesTo) {
  using Parts = std::vector<NamePart>;
  struct Case {
    std::string_view text;
    SqlReading reading;
    // The flag in each part is true for a quoted name, whose text is stored without its quotes and
    // with doubled ones undone: [t]]x] gives t]x. No value means no target was read, as when a
    // name is missing after the dot or a quote never closes.
    std::optional<Parts> parts;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"INSERT INTO [dbo].[t]]x] VALUES (1)", kSqlServer, Parts{{"dbo", true}, {"t]x", true}}},
           {"insert into s.t (a) values (1)", kPostgres, Parts{{"s", false}, {"t", false}}},
           {"INSERT OR REPLACE INTO \"a\"\"b\" VALUES (1)", kSqlite, Parts{{"a\"b", true}}},
           {"INSERT /* c */ INTO `db` . `t``x` VALUES (1)", kMysql, Parts{{"db", true}, {"t`x", true}}},
           {"-- lead\nINSERT INTO 'it''s' VALUES (1)", kSqlite, Parts{{"it's", true}}},
           {"INSERT IGNORE INTO t VALUES (1)", kMysql, std::nullopt},
           {"UPDATE t SET a = 1", kMysql, std::nullopt},
           {"INSERT INTO s.(a) VALUES (1)", kPostgres, std::nullopt},
           {"INSERT INTO \"unclosed", kPostgres, std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(insert_target_parts(c.text, c.reading), c.parts);
  }
}

}  // namespace
}  // namespace quorvel::sql_lex
