#pragma once
// Reading an SQL file the user named (a script to run, a file of INSERT
// statements to import): whole, as UTF-8, with each line and each statement
// bounded so that a file that never ends, one line of gigabytes or one
// statement of endless short lines fails early instead of taking all memory.

#include <cstddef>
#include <optional>
#include <string>

#include "db/model/engine_profile.hpp"

namespace quorvel::sql_script {

// The longest line an SQL file may hold. A dump's longest lines are its
// multi-row INSERT statements, a few megabytes at most. QUORVEL_INPUT_LIMITS
// may lower it as "scriptLineBytes", and the statement bound as
// "scriptStatementBytes" (core/input_limits.hpp).
inline constexpr std::size_t kMaxScriptLineBytes = std::size_t{256} * 1024 * 1024;

// The whole file as UTF-8 text, its byte-order mark removed. Throws
// core::AppError (Store): the refusal of a path that is not a regular file,
// the system's text, "line {n} (from byte {b}) is longer than {max} bytes",
// "statement at line {n} (from byte {b}) is longer than {max} bytes" (see
// StatementBound, whose statements are read in `engine`'s dialect), "stream
// did not contain valid UTF-8" for other encodings.
std::string read_script_file(const std::string& path, std::optional<db::EngineKind> engine = std::nullopt);

}  // namespace quorvel::sql_script
