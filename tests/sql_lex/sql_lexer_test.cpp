#include "sql_lex/sql_lexer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel::sql_lex {
namespace {

// The tokens of `text` other than white space, each as "kind:text", an
// unterminated one marked "!".
std::string described(std::string_view text, SqlReading reading) {
  static constexpr std::string_view kKinds[] = {"word",   "name", "string", "number", "param",
                                                "symbol", "line", "block",  "white"};
  std::string out;
  for (const SqlToken& token : lex_sql(text, reading)) {
    if (token.kind == TokenKind::kWhiteSpace) continue;
    if (!out.empty()) out += " | ";
    out += kKinds[static_cast<int>(token.kind)];
    out += token.unterminated ? "!:" : ":";
    out += text.substr(token.begin, token.end - token.begin);
  }
  return out;
}

struct Case {
  SqlReading reading{};
  std::string_view text{};
  std::string_view tokens{};
};

TEST(SqlLexer, ReadsEachDialectsQuotesEscapesAndComments) {
  constexpr SqlReading kAny{.dialect = Dialect::kAnyEngine};
  constexpr SqlReading kStd{.dialect = Dialect::kStandard};
  constexpr SqlReading kQuotes{.dialect = Dialect::kQuotesOnly};
  constexpr SqlReading kPg{.dialect = Dialect::kPostgres};
  constexpr SqlReading kPgEscapes{.dialect = Dialect::kPostgres, .backslash_escapes = true};
  constexpr SqlReading kMy{.dialect = Dialect::kMysql};
  constexpr SqlReading kMyPlain{.dialect = Dialect::kMysql, .backslash_escapes = false};
  constexpr SqlReading kLite{.dialect = Dialect::kSqlite};
  constexpr SqlReading kMs{.dialect = Dialect::kSqlServer};
  constexpr SqlReading kOra{.dialect = Dialect::kOracle};
  for (const Case& c : std::initializer_list<Case>{
           // Doubled quotes stay inside; backslashes escape only where the dialect or its setting says.
           {kStd, R"('it''s' 'a\' x)", R"(string:'it''s' | string:'a\' | word:x)"},
           {kAny, R"('a\'b' "a\" x)", R"(string:'a\'b' | name:"a\" | word:x)"},
           {kPg, R"('a\' E'a\'b' e'x')", R"(string:'a\' | string:E'a\'b' | string:e'x')"},
           {kPgEscapes, R"('a\'b')", R"(string:'a\'b')"},
           {kMy, R"('a\'b' "a\"b" `a``b`)", R"(string:'a\'b' | string:"a\"b" | name:`a``b`)"},
           {kMyPlain, R"('a\' b)", R"(string:'a\' | word:b)"},
           {kQuotes, "'a' \"b\" `c` [d]]e] -- 'x", "string:'a' | name:\"b\" | name:`c` | name:[d]]e] | symbol:- | "
                                                  "symbol:- | string!:'x"},
           // Prefixes glued to a quote belong to the literal, not to a name before it.
           {kPg, "N'a' X'1F' B'01' U&'a' U&\"b\" xe'y'", "string:N'a' | string:X'1F' | string:B'01' | string:U&'a' | "
                                                         "name:U&\"b\" | word:xe | string:'y'"},
           {kMy, "_utf8mb4'a' N'b' E'c'", "string:_utf8mb4'a' | string:N'b' | word:E | string:'c'"},
           // Comments: nested where the engine nests them, "#" and "--" as each dialect takes them.
           {kPg, "/* a /* b */ c */ d", "block:/* a /* b */ c */ | word:d"},
           {kMs, "/* a /* b */ c */ d", "block:/* a /* b */ c */ | word:d"},
           {kMy, "/* a /* b */ c", "block:/* a /* b */ | word:c"},
           {kLite, "/*/ x */ y", "block:/*/ x */ | word:y"},
           {kMy, "# a\n--b\n-- c", "line:# a | symbol:- | symbol:- | word:b | line:-- c"},
           {kAny, "#t #> # c", "symbol:# | word:t | symbol:# | symbol:> | line:# c"},
           {kPg, "a # b -- c", "word:a | symbol:# | word:b | line:-- c"},
           {kMs, "#t ##g @v @@rowcount", "word:#t | word:##g | word:@v | word:@@rowcount"},
           // PostgreSQL's dollar bodies and parameters; a "$" glued to a name opens nothing.
           {kPg, "$a$ x $$ y $a$ $1 a$b$ $$z$$$2",
            "string:$a$ x $$ y $a$ | param:$1 | word:a$b$ | string:$$z$$ | param:$2"},
           {kAny, "$x$ a;b $x$ a$$ $1", "string:$x$ a;b $x$ | word:a | symbol:$ | symbol:$ | symbol:$ | number:1"},
           // Oracle's alternative quoting: a blank is no delimiter.
           {kOra, "q'[it's]' nq'{a'b}' Q'!x!' q' y'", "string:q'[it's]' | string:nq'{a'b}' | string:Q'!x!' | word:q | "
                                                      "string:' y'"},
           {kOra, "x#q'[a]' :b", "word:x#q | string:'[a]' | param::b"},
           // Brackets: SQL Server doubles a closing one, SQLite ends at the first.
           {kMs, "[a]]b]", "name:[a]]b]"},
           {kLite, "[a]]b]", "name:[a] | symbol:] | word:b | symbol:]"},
           // SQLite's parameters with their Tcl forms; MySQL's variables.
           {kLite, "? ?3 :a @b #c $d::e $f(g) $h(i j) $ :",
            "param:? | param:?3 | param::a | param:@b | param:#c | param:$d::e | param:$f(g) | param!:$h(i | word:j | "
            "symbol:) | symbol:$ | symbol::"},
           {kMy, "@a @@s.x @'q r' @`t` @ ?", "param:@a | param:@@s.x | param:@'q r' | param:@`t` | symbol:@ | param:?"},
           // Numbers: MySQL reads a number run on into a name as a name.
           {kPg, "1.5e3 .5 1..2 0x1F 1e-x", "number:1.5e3 | number:.5 | number:1 | symbol:. | number:.2 | number:0 | "
                                            "word:x1F | number:1 | word:e | symbol:- | word:x"},
           {kMy, "0x1F 1abc 1e 1e--x", "number:0x1F | word:1abc | word:1e | word:1e | symbol:- | symbol:- | word:x"},
           // What the text's end cuts off is marked.
           {kPg, "'a", "string!:'a"},
           {kPg, "E'a\\", "string!:E'a\\"},
           {kPg, "\"a", "name!:\"a"},
           {kPg, "/* a /* b */", "block!:/* a /* b */"},
           {kPg, "$q$ a", "string!:$q$ a"},
           {kOra, "q'[a]", "string!:q'[a]"},
           {kMy, "@'a", "param!:@'a"},
       }) {
    SCOPED_TRACE(std::string(dialect_rules(c.reading.dialect).name) + ": " + std::string(c.text));
    EXPECT_EQ(described(c.text, c.reading), c.tokens);
  }
}

TEST(SqlLexer, FindsTheBodyAndTheClosingOfEachLiteral) {
  struct BodyCase {
    SqlReading reading{};
    std::string_view text{};
    std::string_view body{};
    std::string_view closing{};
  };
  for (const BodyCase& c : std::initializer_list<BodyCase>{
           {{.dialect = Dialect::kPostgres}, "E'a''b'", "a''b", "'"},
           {{.dialect = Dialect::kPostgres}, "$fn$ x $fn$", " x ", "$fn$"},
           {{.dialect = Dialect::kPostgres}, "U&\"x\"", "x", "\""},
           {{.dialect = Dialect::kOracle}, "nq'<a>'", "a", ">'"},
           {{.dialect = Dialect::kSqlServer}, "[a]]b]", "a]]b", "]"},
           {{.dialect = Dialect::kMysql}, "_latin1'x", "x", "'"},
       }) {
    SCOPED_TRACE(c.text);
    const std::vector<SqlToken> tokens = lex_sql(c.text, c.reading);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(c.text.substr(body_begin(tokens[0]), body_end(tokens[0]) - body_begin(tokens[0])), c.body);
    EXPECT_EQ(closing_of(c.text, tokens[0]), c.closing);
  }
}

// Random texts of the bytes the dialects react to, fed in pieces of one to
// four bytes from a buffer that is overwritten after each: the tokens cover
// the text without a gap and are those of the whole text, and the token the
// lexer stands inside after a piece is the next one it gives.
TEST(SqlLexer, GivesTheSameTokensHoweverTheTextIsCut) {
  // A dialect's default backslash setting, and either setting forced.
  static const std::optional<bool> kSettings[] = {std::nullopt, true, false};
  static const std::vector<std::string> kPieces = {
      "SELECT", "e", "E", "q", "nq", "N", "U", "&", "_utf8", "x", "0", "1", "0x", "1e", "e+", "e-", ".", "'", "\"",
      "`", "[", "]", "\\", "$", "$$", "$a", "$a$", "$1", "#", "#>", "--", "-", "/", "*", "/*", "*/", "(", ")",
      ";", ":", "::", "@", "@@", "?", "{", "}", "!", " ", "\n", "\v", "\xC3\xA9", std::string(1, '\0')};
  std::mt19937 random(20270101);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = static_cast<int>(random() % 24); i > 0; --i) text += kPieces[random() % kPieces.size()];
    for (int dialect = 0; dialect <= static_cast<int>(Dialect::kOracle); ++dialect) {
      for (const std::optional<bool> escapes : kSettings) {
        const SqlReading reading{.dialect = static_cast<Dialect>(dialect), .backslash_escapes = escapes};
        const std::vector<SqlToken> whole = lex_sql(text, reading);
        std::uint64_t covered = 0;
        for (const SqlToken& token : whole) {
          ASSERT_EQ(token.begin, covered) << text;
          ASSERT_GT(token.end, token.begin) << text;
          covered = token.end;
        }
        ASSERT_EQ(covered, text.size()) << text;

        SqlLexer lexer(reading);
        std::vector<SqlToken> pieced;
        std::optional<std::uint64_t> announced;
        std::string buffer;
        SqlToken token;
        const auto take_tokens = [&] {
          while (lexer.next(token)) {
            if (announced) {
              ASSERT_EQ(token.begin, *announced) << text;
            }
            announced.reset();
            pieced.push_back(token);
          }
        };
        for (std::size_t at = 0; at < text.size();) {
          const std::size_t length = std::min<std::size_t>(1 + random() % 4, text.size() - at);
          buffer.assign(text, at, length);
          lexer.feed(buffer);
          at += length;
          take_tokens();
          announced = lexer.unfinished_begin();
          buffer.assign(buffer.size(), 'z');
        }
        lexer.end_text();
        take_tokens();
        ASSERT_EQ(pieced, whole) << dialect_rules(reading.dialect).name << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::sql_lex
