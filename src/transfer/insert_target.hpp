#pragma once
// The table an INSERT statement writes to, read from the statement's head
// (INSERT [OR word] INTO [schema.]table), for keeping a dump's INSERTs aimed
// at one table. Reads words and quoted names only: never a parser.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/model/table_ref.hpp"

namespace quorvel::transfer {

struct InsertTarget {
  std::optional<std::string> schema{};  // none when the statement names the table alone
  std::string table{};
  bool operator==(const InsertTarget&) const = default;
};

// One identifier at `pos` of `text`: a name in double quotes, single quotes
// or backquotes (the same quote doubled stands for one; case and every
// character kept), or a word of ASCII letters, digits and underscores not
// starting with a digit (upper-cased). Returns the text and the position
// after it; none when nothing of that kind starts there or a quote is never
// closed.
std::optional<std::pair<std::string, std::size_t>> read_sql_identifier(std::string_view text, std::size_t pos);

// The target of an INSERT statement; none when the statement is not an
// INSERT, or its head cannot be read (INSERT IGNORE, a bracketed name, a
// dot without a second name). Of a three-part name only the first two parts
// are read.
std::optional<InsertTarget> read_insert_target(std::string_view statement);

// True when `target` names `table`: schemas and names compared with ASCII
// letters folded and other characters exact. A target without a schema
// stands in `unqualified_schema`, where an unqualified name lands on the
// connection.
bool insert_target_matches(const InsertTarget& target, const db::TableRef& table,
                           std::string_view unqualified_schema);

}  // namespace quorvel::transfer
