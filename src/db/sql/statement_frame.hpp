#pragma once
// What every engine's statement run shares besides the splitter: the message
// of a failed statement in a multi-statement run, the first-word
// classification of statements, the one-line preview of SQL text used by
// progress messages and log lines, and the run's time and row-count sums.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/model/engine_profile.hpp"

namespace quorvel::db {

// "Statement {i+1} of {total} failed ({i} already applied).\n--- SQL ---\n
// {statement, trimmed, cut to 800 characters}\n--- Error ---\n{error}" where
// the error loses one leading "Query error: ", "Connection error: ", "Store
// error: " or "Security error: ", then "error returned from database: ".
std::string format_statement_error(std::size_t index, std::size_t total, std::string_view statement,
                                   std::string_view error);

// The statement's first word as `engine` reads it (none: the dialect-free
// reading), upper-cased, after comments and opening parentheses; empty when
// no word begins it.
std::string statement_first_keyword(std::string_view statement, std::optional<EngineKind> engine = std::nullopt);

// True when the first word is SELECT, WITH, VALUES, TABLE, SHOW, DESC,
// DESCRIBE, EXPLAIN, EXECUTE, ANALYZE, CALL or CHECK.
bool statement_returns_rows(std::string_view statement, std::optional<EngineKind> engine = std::nullopt);

// The words of `text` joined by single blanks, cut to `max_chars` with "…".
std::string statement_preview_text(std::string_view text, std::size_t max_chars);

// Whole milliseconds since `start`.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start);

// a + b, held at the largest 64-bit value (row counts never wrap).
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace quorvel::db
