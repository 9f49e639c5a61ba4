#pragma once
// What one statement is, read from its head with the lexer in the engine's
// reading: its first words, what it does, and the table an INSERT writes
// to. Every place that asks what a statement is asks here, so comments
// (nested where the dialect nests them, "#" only where it is one), quotes
// and bracketed names are read as the engine reads them. Not a parser: it
// reads the first tokens and nothing past them; it never cuts statements
// (that is the splitter's work).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_lex/dialect_rules.hpp"

namespace quorvel::sql_lex {

// Up to `count` words of `statement`, ASCII letters upper-cased, in order:
// white space and comments are passed, and so is everything else that is
// not a word (symbols, literals, quoted names).
std::vector<std::string> statement_words(std::string_view statement, SqlReading reading, std::size_t count);

// The word that begins `statement`, upper-cased, after white space,
// comments and opening parentheses ("(SELECT" and "SELECT*FROM" begin with
// SELECT); empty when something else begins it.
std::string statement_first_word(std::string_view statement, SqlReading reading);

// True when `statement` holds nothing but white space and comments.
bool statement_is_blank(std::string_view statement, SqlReading reading);

// What a statement does, by its first word.
enum class StatementAction : std::uint8_t {
  kNothing,    // no word: empty, or white space and comments only
  kQuery,      // SELECT, WITH, VALUES, TABLE: rows of a query
  kDescribe,   // SHOW, DESC, DESCRIBE, EXPLAIN: rows about the database
  kRowChange,  // INSERT, UPDATE, DELETE, REPLACE, MERGE
  kCall,       // CALL, EXEC, EXECUTE: a routine or a prepared statement
  kOther,      // definitions, session and server statements, anything else
};

StatementAction statement_action(std::string_view first_word);

// One part of a qualified name as written: a word as written, or the
// content of a quoted name or string with its doubled closing quote made
// one.
struct NamePart {
  std::string text{};
  bool quoted = false;
  bool operator==(const NamePart&) const = default;
};

// The table an INSERT (INSERT [OR word] INTO name[.name[.name]], SQLite's
// INSERT OR REPLACE among them) writes to, its parts in order; none when
// the statement is not one (MySQL's REPLACE INTO is not), or its head stops
// before a name.
std::optional<std::vector<NamePart>> insert_target_parts(std::string_view statement, SqlReading reading);

}  // namespace quorvel::sql_lex
