#pragma once
// The table an INSERT statement writes to, read from the statement's head
// (INSERT [OR word] INTO [schema.]table), for keeping a dump's INSERTs aimed
// at one table. Reads words and quoted names only: never a parser.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "db/model/engine_profile.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::transfer {

struct InsertTarget {
  std::optional<std::string> schema{};  // none when the statement names the table alone
  std::string table{};
  bool operator==(const InsertTarget&) const = default;
};

// The target of an INSERT statement as `engine` reads it (none: the
// dialect-free reading): INSERT [OR word] INTO [schema.]table, each part a
// word (upper-cased) or a quoted name ([x] where the engine quotes so, ".."
// or `..`, or '..'; its doubled quote made one, case and every character
// kept). None when the statement is not an INSERT or its head cannot be
// read (INSERT IGNORE, a dot without a second name, a quote never closed).
// Of a three-part name only the first two parts are read.
std::optional<InsertTarget> read_insert_target(std::string_view statement,
                                               std::optional<db::EngineKind> engine = std::nullopt);

// True when `target` names `table`: schemas and names compared with ASCII
// letters folded and other characters exact. A target without a schema
// stands in `unqualified_schema`, where an unqualified name lands on the
// connection.
bool insert_target_matches(const InsertTarget& target, const db::TableRef& table,
                           std::string_view unqualified_schema);

}  // namespace quorvel::transfer
