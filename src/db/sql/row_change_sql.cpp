/*
 * Turns row edits into SQL for five engines, each as runnable text with bound values and, unless
 * switched off, a preview with the values inlined. The builders push fixed text and values through
 * one StatementText, which grows both forms in step and numbers the placeholders. Preview literals
 * come from sql_literal, and names go through the quoting helpers, so dialect differences stay in
 * a few switches. A change set is assembled by build_row_change_statements, which calls the
 * update, delete and insert builders and relies on the expected row count and subject attached to
 * each statement.
 */
#include "db/sql/row_change_sql.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <type_traits>

#include "core/hex_text.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/identifiers.hpp"

namespace quorvel::db {
namespace {

// Oracle refuses IN lists of more than 1,000 expressions (ORA-01795).
constexpr std::size_t kOracleInListLimit = 1000;

// Doubling keeps a quote inside the text from ending the literal: it's becomes 'it''s', or
// N'it''s' on SQL Server. Text already holding \' becomes \\'' on MySQL, one backslash and one
// quote.
std::string quote_string(std::string_view text, EngineKind dialect) {
  std::string out;
  // Room for the N prefix and the two enclosing quotes; doubled characters may still make the
  // string grow.
  out.reserve(text.size() + 3);
  if (dialect == EngineKind::kSqlServer) out.push_back('N');
  out.push_back('\'');
  for (char c : text) {
    // A MySQL literal reads a backslash as an escape: doubled, it stays one
    // backslash and cannot swallow the closing quote.
    if (c == '\\' && dialect == EngineKind::kMySql) out.push_back('\\');
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// A statement under construction: each value goes in once, as a placeholder
// into `sql` and, unless the statement is built without one, as a literal
// into `preview`.
class StatementText {
 public:
  explicit StatementText(EngineKind dialect, bool with_preview = true)
      : dialect_(dialect), with_preview_(with_preview) {}

  // Takes text that is already valid SQL, such as keywords and quoted names. It is copied
  // unescaped into both forms, so values must go through value() or bound() instead.
  void append(std::string_view text) {
    statement_.sql.append(text);
    if (with_preview_) statement_.preview.append(text);
  }

  // Uses the same JSON conversion as the RawJson overload of sql_literal, so what is bound and
  // what a preview shows come from one BoundValue.
  void value(const core::RawJson& json) { bound(bound_value_of(json)); }

  void bound(BoundValue bound) {
    if (bound.kind == BoundKind::kNull && dialect_ == EngineKind::kSqlServer) {
      // FreeTDS cannot say which type a placeholder has, and a NULL bound as
      // text is refused by binary columns; the NULL keyword fits every type.
      append("NULL");
      // No parameter is stored here, so on SQL Server params can be shorter than the list of
      // values while still matching the question marks one to one.
      return;
    }
    // The literal has to be made before the next line moves the value away.
    if (with_preview_) statement_.preview.append(sql_literal(bound, dialect_));
    statement_.params.push_back(std::move(bound));
    // Counted after the push, so numbering starts at 1 and the number is the value's position in
    // params: the third bound value is $3, ?3 or :3.
    const std::size_t n = statement_.params.size();
    switch (dialect_) {
      case EngineKind::kPostgres:
        statement_.sql.append(fmt::format("${}", n));
        break;
      case EngineKind::kSqlite:
        statement_.sql.append(fmt::format("?{}", n));
        break;
      case EngineKind::kOracle:
        statement_.sql.append(fmt::format(":{}", n));
        break;
      case EngineKind::kMySql:
      case EngineKind::kSqlServer:
        statement_.sql.push_back('?');
        break;
    }
  }

  // Moves the statement out, so the builder is finished after this call.
  RowStatement take() { return std::move(statement_); }

 private:
  EngineKind dialect_;
  bool with_preview_;
  RowStatement statement_;
};

// The INSERT of `rows` (each a list of values `value` takes) into `columns`.
template <typename Row>
RowStatement insert_rows(StatementText text, EngineKind dialect, const TableRef& table,
                         const std::vector<std::string>& columns, const std::vector<const Row*>& rows) {
  // The dialect must be the one `text` was built with: it quotes the names here, while `text`
  // picks the placeholder style by its own copy. Two rows of two values on PostgreSQL end in
  // VALUES ($1, $2), ($3, $4), as numbering runs on across rows.
  std::string names;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) names.append(", ");
    names.append(quote_identifier(columns[i], dialect));
  }
  text.append("INSERT INTO " + qualified_table_name(table, dialect) + " (" + names + ") VALUES ");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    text.append(r == 0 ? "(" : ", (");
    const Row& values = *rows[r];
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text.append(", ");
      // Chosen at compile time because value() takes JSON and bound() takes a BoundValue; an
      // ordinary if would have to compile both calls for either row type.
      if constexpr (std::is_same_v<Row, std::vector<BoundValue>>) {
        text.bound(values[i]);
      } else {
        text.value(values[i]);
      }
    }
    text.append(")");
  }
  return text.take();
}

// Absent, null and "" count as "no usable value" in a change set's insert.
bool is_missing_value(const core::RawJson* value) {
  // Compares the exact JSON text, so 0, false and a string of one space are usable values.
  return value == nullptr || value->text == "null" || value->text == "\"\"";
}

// The result points into `members` and is valid only while its entries stay unchanged. Names must
// match exactly, including case; null means there is no such member, which differs from a member
// holding JSON null.
const core::RawJson* find_value(const JsonMembers& members, std::string_view name) {
  for (const auto& [key, value] : members.entries) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Works on the JSON text, so a string key keeps its double quotes in the message. The limit of 80
// counts bytes of that text.
std::string describe_key_value(const core::RawJson& value) {
  if (value.text.size() <= 80) return value.text;
  return fmt::format("{}…", std::string_view(value.text).substr(0, 80));
}

}  // namespace

void append_binary_literal(std::string& out, std::string_view bytes, EngineKind dialect) {
  // Upper case where the engine's own tools write it so (SQL Server's 0x,
  // Oracle's RAW); any case reads back the same.
  const core::HexCase letters = dialect == EngineKind::kSqlServer || dialect == EngineKind::kOracle
                                    ? core::HexCase::kUpper
                                    : core::HexCase::kLower;
  // Captures `out` by reference, so the digits land after whatever prefix the chosen case has
  // already appended.
  const auto append_hex = [&] { core::append_hex(out, bytes, letters); };
  switch (dialect) {
    case EngineKind::kPostgres:
      // decode() reads the same under either standard_conforming_strings,
      // which '\\x...'::bytea does not.
      out.append("decode('");
      append_hex();
      out.append("', 'hex')");
      return;
    case EngineKind::kSqlServer:
      out.append("0x");
      append_hex();
      return;
    case EngineKind::kOracle:
      out.append("HEXTORAW('");
      append_hex();
      out.append("')");
      return;
    case EngineKind::kMySql:
    case EngineKind::kSqlite:
      out.append("X'");
      append_hex();
      out.push_back('\'');
      return;
  }
}

std::size_t rows_per_insert_within(std::size_t placeholders, std::size_t columns) {
  // With 999 placeholders, 30 columns give 33 rows, while 5 columns give 199, cut to 100. A row
  // wider than the limit divides to 0 and is raised to 1, and zero columns count as one to avoid
  // dividing by zero.
  return std::clamp<std::size_t>(placeholders / std::max<std::size_t>(columns, 1), 1, 100);
}

std::vector<std::string> statement_previews(const std::vector<RowStatement>& statements) {
  std::vector<std::string> texts;
  texts.reserve(statements.size());
  for (const RowStatement& statement : statements) texts.push_back(statement.preview);
  return texts;
}

std::string sql_literal(const core::RawJson& value, EngineKind dialect) {
  return sql_literal(bound_value_of(value), dialect);
}

std::string sql_literal(const BoundValue& bound, EngineKind dialect) {
  // These two engines have no true and false keywords that work everywhere, so 1 and 0 are written
  // there.
  const bool digit_booleans = dialect == EngineKind::kSqlServer || dialect == EngineKind::kSqlite;
  switch (bound.kind) {
    case BoundKind::kNull:
      return "NULL";
    case BoundKind::kBool:
      if (digit_booleans) return bound.text == "true" ? "1" : "0";
      return bound.text;
    case BoundKind::kInteger:
    case BoundKind::kUnsigned:
    case BoundKind::kReal:
      // Numbers go in unquoted, so the text must already be a valid number.
      return bound.text;
    case BoundKind::kText:
      return quote_string(bound.text, dialect);
    case BoundKind::kBytes: {
      std::string literal;
      // For this kind, `text` holds the raw bytes rather than hex digits.
      append_binary_literal(literal, bound.text, dialect);
      return literal;
    }
  }
  return "NULL";
}

std::string quote_identifier(std::string_view name, EngineKind dialect) {
  switch (dialect) {
    case EngineKind::kMySql:
      return quote_mysql_identifier(name);
    case EngineKind::kSqlServer:
      return quote_sqlserver_identifier(name);
    default:
      // PostgreSQL, SQLite and Oracle share the double-quoted form.
      return quote_ansi_identifier(name);
  }
}

std::string qualified_table_name(const TableRef& table, EngineKind dialect) {
  if (dialect == EngineKind::kSqlite) {
    // The table lives in its own schema: "main", "temp" or an attached
    // database. A blank schema means the main database.
    const bool blank = core::trim_unicode_white_space(table.schema).empty();
    // Trimming only decides whether the schema is blank; any other schema is quoted exactly as
    // given, surrounding spaces included.
    return quote_ansi_identifier(blank ? std::string_view("main") : std::string_view(table.schema)) + "." +
           quote_ansi_identifier(table.name);
  }
  return quote_identifier(table.schema, dialect) + "." + quote_identifier(table.name, dialect);
}

RowStatement build_update_statement(EngineKind dialect, const TableRef& table, std::string_view key_column,
                                    const core::RawJson& key_value, const JsonMembers& changes) {
  StatementText text(dialect);
  text.append("UPDATE " + qualified_table_name(table, dialect) + " SET ");
  bool first = true;
  for (const auto& [column, value] : changes.entries) {
    if (!first) text.append(", ");
    first = false;
    text.append(quote_identifier(column, dialect) + " = ");
    text.value(value);
  }
  const std::string key = quote_identifier(key_column, dialect);
  text.append(" WHERE " + key + " = ");
  // The key is bound after all the new values, so it is the last parameter: two changes on
  // PostgreSQL give SET "a" = $1, "b" = $2 WHERE "id" = $3.
  text.value(key_value);
  RowStatement statement = text.take();
  statement.expected_rows = 1;
  statement.subject = fmt::format("The UPDATE of the row whose {} is {}", key, describe_key_value(key_value));
  return statement;
}

std::vector<RowStatement> build_delete_statements(EngineKind dialect, const TableRef& table,
                                                  std::string_view key_column,
                                                  const std::vector<core::RawJson>& key_values) {
  // Outside Oracle one chunk covers every key. On Oracle, 2,500 keys become statements of 1,000,
  // 1,000 and 500.
  const std::size_t chunk = dialect == EngineKind::kOracle ? kOracleInListLimit : std::max<std::size_t>(key_values.size(), 1);
  const std::string key = quote_identifier(key_column, dialect);
  std::vector<RowStatement> statements;
  std::size_t start = 0;
  // The test comes last so that an empty key list still makes one pass and yields one statement.
  do {
    const std::size_t end = std::min(key_values.size(), start + chunk);
    // A fresh builder for each chunk, so placeholder numbers and params start again at 1 in each
    // statement.
    StatementText text(dialect);
    text.append("DELETE FROM " + qualified_table_name(table, dialect) + " WHERE " + key + " IN (");
    // A key listed twice deletes one row, and NULL matches none.
    std::set<std::string> distinct;
    for (std::size_t i = start; i < end; ++i) {
      if (i > start) text.append(", ");
      // Repeated and null keys are still written into the list; only the expected count leaves
      // them out. Keys 5, 5 and null give three items and an expected count of 1.
      text.value(key_values[i]);
      if (key_values[i].text != "null") distinct.insert(key_values[i].text);
    }
    text.append(")");
    RowStatement statement = text.take();
    statement.expected_rows = distinct.size();
    statement.subject = fmt::format("The DELETE of {} row(s) by {}", distinct.size(), key);
    statements.push_back(std::move(statement));
    start = end;
  } while (start < key_values.size());
  return statements;
}

RowStatement build_insert_statement(EngineKind dialect, const TableRef& table, const std::vector<std::string>& columns,
                                    const std::vector<core::RawJson>& values) {
  // Holds a pointer to the caller's list rather than a copy, which is enough because the statement
  // is complete before this function returns.
  const std::vector<const std::vector<core::RawJson>*> rows{&values};
  return insert_rows(StatementText(dialect), dialect, table, columns, rows);
}

RowStatement build_insert_rows_statement(EngineKind dialect, const TableRef& table,
                                         const std::vector<std::string>& columns,
                                         const std::vector<const std::vector<BoundValue>*>& rows, bool with_preview) {
  return insert_rows(StatementText(dialect, with_preview), dialect, table, columns, rows);
}

// Walks the table's columns rather than the given members, so the column order is the table's and
// a member matching no column is not used. expected_rows and subject stay unset;
// build_row_change_statements fills them in.
RowStatement build_change_set_insert(EngineKind dialect, const TableRef& table,
                                     const std::vector<ColumnInfo>& table_columns, const JsonMembers& values) {
  // Per column: left out, a keyword (DEFAULT/NULL), or a bound value.
  struct Choice {
    const ColumnInfo* column = nullptr;
    std::string keyword{};
    // Null means `keyword` is written instead. Both pointers borrow from the arguments or a
    // static, so nothing is copied while choosing.
    const core::RawJson* value = nullptr;
  };
  static const core::RawJson kEmptyString{"\"\""};
  std::vector<Choice> chosen;
  for (const ColumnInfo& column : table_columns) {
    const core::RawJson* value = find_value(values, column.name);
    const bool defaulted = column.default_value.has_value();
    // SQLite does not accept DEFAULT inside a VALUES list, so leaving the column out is the way to
    // get its default. An absent or null value does that for a defaulted column and writes NULL
    // for the rest.
    if (dialect == EngineKind::kSqlite) {
      const bool absent = value == nullptr || value->text == "null";
      if (absent) {
        if (!defaulted) chosen.push_back({&column, "NULL", nullptr});
      } else if (value->text == "\"\"") {
        // An empty string is treated apart from null here: it becomes an explicit NULL for an
        // auto-increment or defaulted column, and stays an empty string in the others.
        if (column.is_auto_increment || defaulted) {
          chosen.push_back({&column, "NULL", nullptr});
        } else {
          chosen.push_back({&column, "", &kEmptyString});
        }
      } else {
        chosen.push_back({&column, "", value});
      }
      continue;
    }
    if (!is_missing_value(value)) {
      chosen.push_back({&column, "", value});
    } else if (dialect == EngineKind::kSqlServer && column.is_auto_increment) {
      // SQL Server refuses DEFAULT and NULL for an identity column.
    } else {
      // An empty string counts as missing on these engines, so clearing a text column that has no
      // default inserts NULL.
      chosen.push_back({&column, column.is_auto_increment || defaulted ? "DEFAULT" : "NULL", nullptr});
    }
  }
  StatementText text(dialect);
  const std::string target = qualified_table_name(table, dialect);
  // Reached when every column was left out, for example a SQL Server table whose only column is an
  // identity, or a SQLite table where all columns have defaults and none got a value. An empty
  // column list with empty parentheses would not be valid there.
  if (chosen.empty()) {
    text.append("INSERT INTO " + target + " DEFAULT VALUES");
    return text.take();
  }
  std::string names;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) names.append(", ");
    names.append(quote_identifier(chosen[i].column->name, dialect));
  }
  text.append("INSERT INTO " + target + " (" + names + ") VALUES (");
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) text.append(", ");
    if (chosen[i].value != nullptr) {
      text.value(*chosen[i].value);
    } else {
      // A keyword is plain text in both forms and uses no placeholder, so numbering skips it:
      // (DEFAULT, $1, NULL, $2).
      text.append(chosen[i].keyword);
    }
  }
  text.append(")");
  return text.take();
}

std::vector<RowStatement> build_row_change_statements(EngineKind dialect, const TableRef& table,
                                                      std::string_view key_column,
                                                      const std::vector<DmlRowUpdate>& updates,
                                                      const std::vector<core::RawJson>& deletes,
                                                      const std::vector<DmlRowInsert>& inserts,
                                                      const std::vector<ColumnInfo>& table_columns) {
  std::vector<RowStatement> statements;
  for (const DmlRowUpdate& update : updates) {
    // Without assignments the text would have nothing between SET and WHERE, which is not valid
    // SQL.
    if (update.changes.entries.empty()) continue;
    statements.push_back(build_update_statement(dialect, table, key_column, update.pk_value, update.changes));
  }
  // Needed because build_delete_statements returns a statement even for an empty key list.
  if (!deletes.empty()) {
    for (RowStatement& statement : build_delete_statements(dialect, table, key_column, deletes)) {
      statements.push_back(std::move(statement));
    }
  }
  for (const DmlRowInsert& insert : inserts) {
    RowStatement statement = build_change_set_insert(dialect, table, table_columns, insert.values);
    statement.expected_rows = 1;
    statement.subject = "The INSERT of a new row";
    statements.push_back(std::move(statement));
  }
  return statements;
}

}  // namespace quorvel::db
