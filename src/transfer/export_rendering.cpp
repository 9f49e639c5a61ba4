#include "transfer/export_rendering.hpp"

#include "core/app_error.hpp"
#include "core/hex_text.hpp"
#include "core/json_text.hpp"
#include "core/utf8_check.hpp"
#include "db/sql/row_change_sql.hpp"
#include "db/values/copy_text.hpp"

namespace quorvel::transfer {
namespace {

using db::EngineKind;
using db::ValueForm;

enum class NonFinite { kNaN, kPlusInfinity, kMinusInfinity };

NonFinite non_finite_of(std::string_view text) {
  if (!text.empty() && text.front() == '-') return NonFinite::kMinusInfinity;
  if (!text.empty() && (text.front() == 'N' || text.front() == 'n')) return NonFinite::kNaN;
  return NonFinite::kPlusInfinity;
}

// SQLite has no NaN (it stores NULL for one) and no name for infinity, but
// reads an overflowing number as infinity, as its own `.dump` writes it.
std::string_view sqlite_infinity_text(std::string_view text) {
  return non_finite_of(text) == NonFinite::kMinusInfinity ? "-1e999" : "1e999";
}

// A quoted string that reads back the same whatever the session's
// standard_conforming_strings: E'' (backslashes doubled) when the text holds
// a backslash, a plain literal otherwise.
void append_postgres_string(std::string& out, std::string_view text) {
  const bool escaped = text.find('\\') != std::string_view::npos;
  out.append(escaped ? "E'" : "'");
  for (const char c : text) {
    if (c == '\'' || (escaped && c == '\\')) out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
}

// MySQL reads a backslash in a literal as an escape; NUL, CR, LF and
// Ctrl-Z are escaped as well, since the `mariadb` client refuses a file
// holding NUL and would stop a Windows console at Ctrl-Z.
void append_mysql_string(std::string& out, std::string_view text) {
  out.push_back('\'');
  for (const char c : text) {
    switch (c) {
      case '\0':
        out.append("\\0");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\x1a':
        out.append("\\Z");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\'':
        out.append("''");
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('\'');
}

// Quotes doubled; SQL Server's national literal keeps every character of a
// text whatever the database's code page.
void append_plain_string(std::string& out, std::string_view text, bool national = false) {
  if (national) out.push_back('N');
  out.push_back('\'');
  for (const char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

void append_string_literal(std::string& out, std::string_view text, EngineKind engine) {
  switch (engine) {
    case EngineKind::kPostgres:
      return append_postgres_string(out, text);
    case EngineKind::kMySql:
      return append_mysql_string(out, text);
    case EngineKind::kSqlServer:
      return append_plain_string(out, text, true);
    case EngineKind::kOracle:
    case EngineKind::kSqlite:
      return append_plain_string(out, text);
  }
}

void append_non_finite_literal(std::string& out, std::string_view text, EngineKind engine) {
  switch (engine) {
    case EngineKind::kSqlite:
      if (non_finite_of(text) != NonFinite::kNaN) {
        out.append(sqlite_infinity_text(text));
        return;
      }
      break;
    case EngineKind::kOracle:
      switch (non_finite_of(text)) {
        case NonFinite::kNaN:
          out.append("BINARY_DOUBLE_NAN");
          return;
        case NonFinite::kPlusInfinity:
          out.append("BINARY_DOUBLE_INFINITY");
          return;
        case NonFinite::kMinusInfinity:
          out.append("-BINARY_DOUBLE_INFINITY");
          return;
      }
      break;
    case EngineKind::kPostgres:
    case EngineKind::kMySql:
    case EngineKind::kSqlServer:
      // PostgreSQL reads its quoted spelling into float and numeric
      // columns; the others hold no such value, and the text fails loudly.
      break;
  }
  append_string_literal(out, text, engine);
}

// "2024-01-02 03:04:05.5 +02:00" as ISO 8601 ("2024-01-02T03:04:05.5+02:00"),
// which SQL Server reads the same under every DATEFORMAT and language, as
// it does not the form with blanks for `datetime`.
void append_sql_server_moment(std::string& out, std::string_view text) {
  std::string iso(text);
  if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
  const std::size_t offset = iso.find_last_of("+-");
  if (offset != std::string::npos && offset > 10 && iso[offset - 1] == ' ') iso.erase(offset - 1, 1);
  append_plain_string(out, iso);
}

// Typed literals, so that no NLS date format of the session decides how
// the text reads. A year before 1 (a leading '-') takes the signed year
// format, which the ANSI literals lack.
void append_oracle_moment(std::string& out, const db::ValueCell& cell) {
  const bool signed_year = !cell.text.empty() && cell.text.front() == '-';
  const bool with_time = cell.text.find(' ', 1) != std::string_view::npos;
  std::string_view function;
  std::string_view format;
  switch (cell.form) {
    case ValueForm::kDate:
      if (!signed_year && !with_time) {
        out.append("DATE ");
        append_plain_string(out, cell.text);
        return;
      }
      function = "TO_DATE";
      format = with_time ? "SYYYY-MM-DD HH24:MI:SS" : "SYYYY-MM-DD";
      break;
    case ValueForm::kTimestamp:
      function = "TO_TIMESTAMP";
      format = "SYYYY-MM-DD HH24:MI:SS.FF";
      break;
    default:
      function = "TO_TIMESTAMP_TZ";
      format = "SYYYY-MM-DD HH24:MI:SS.FF TZH:TZM";
      break;
  }
  if (!signed_year && cell.form != ValueForm::kDate) {
    out.append("TIMESTAMP ");
    append_plain_string(out, cell.text);
    return;
  }
  out.append(function);
  out.push_back('(');
  append_plain_string(out, cell.text);
  out.append(", ");
  append_plain_string(out, format);
  out.push_back(')');
}

void append_moment_literal(std::string& out, const db::ValueCell& cell, EngineKind engine) {
  switch (engine) {
    case EngineKind::kOracle:
      return append_oracle_moment(out, cell);
    case EngineKind::kSqlServer:
      if (cell.form == ValueForm::kDate) return append_plain_string(out, cell.text);
      return append_sql_server_moment(out, cell.text);
    case EngineKind::kPostgres:
    case EngineKind::kMySql:
    case EngineKind::kSqlite:
      return append_string_literal(out, cell.text, engine);
  }
}

void append_newline_indent(std::string& out, std::string_view indent, int depth) {
  out.push_back('\n');
  out.append(indent);
  out.append(static_cast<std::size_t>(2 * depth), ' ');
}

// Lays out JSON text as the export's pretty form (as nlohmann's dump(2)
// would) while copying every string and number exactly as the engine wrote
// it: a parse would round numbers beyond a double, or refuse them. False,
// with `out` partly written, when the text's strings or brackets do not
// close as JSON's do (the engines hand out valid documents; this guards
// against reading past one that is not).
bool append_laid_out_json(std::string& out, std::string_view text, std::string_view indent) {
  std::string open;  // the brackets not yet closed
  bool any_value = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"': {
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) return false;
        out.append(text.substr(i, end - i + 1));
        i = end;
        any_value = true;
        break;
      }
      case '[':
      case '{': {
        const char close = c == '[' ? ']' : '}';
        const std::size_t next = text.find_first_not_of(" \t\n\r", i + 1);
        if (next == std::string_view::npos) return false;
        out.push_back(c);
        if (text[next] == close) {
          out.push_back(close);
          i = next;
          any_value = true;
          break;
        }
        open.push_back(close);
        append_newline_indent(out, indent, static_cast<int>(open.size()));
        break;
      }
      case ']':
      case '}':
        if (open.empty() || open.back() != c) return false;
        open.pop_back();
        append_newline_indent(out, indent, static_cast<int>(open.size()));
        out.push_back(c);
        any_value = true;
        break;
      case ',':
        if (open.empty()) return false;
        out.push_back(',');
        append_newline_indent(out, indent, static_cast<int>(open.size()));
        break;
      case ':':
        if (open.empty() || open.back() != '}') return false;
        out.append(": ");
        break;
      default:
        out.push_back(c);
        any_value = true;
    }
  }
  return open.empty() && any_value;
}

}  // namespace

std::string_view csv_field_text(const db::ValueCell& cell, EngineKind engine, std::string& scratch) {
  switch (cell.form) {
    case ValueForm::kBinary:
      scratch.clear();
      switch (engine) {
        case EngineKind::kPostgres:
          scratch.append("\\x");
          core::append_hex(scratch, cell.text, core::HexCase::kLower);
          return scratch;
        case EngineKind::kMySql:
          return cell.text;
        case EngineKind::kSqlServer:
          scratch.append("0x");
          core::append_hex(scratch, cell.text, core::HexCase::kUpper);
          return scratch;
        case EngineKind::kOracle:
          core::append_hex(scratch, cell.text, core::HexCase::kUpper);
          return scratch;
        case EngineKind::kSqlite:
          core::append_hex(scratch, cell.text, core::HexCase::kLower);
          return scratch;
      }
      return scratch;
    case ValueForm::kNonFiniteNumber:
      return engine == EngineKind::kSqlite && non_finite_of(cell.text) != NonFinite::kNaN
                 ? sqlite_infinity_text(cell.text)
                 : cell.text;
    case ValueForm::kNull:
      return {};
    default:
      return cell.text;
  }
}

void append_insert_literal(std::string& out, const db::ValueCell& cell, EngineKind engine) {
  switch (cell.form) {
    case ValueForm::kNull:
      out.append("NULL");
      return;
    case ValueForm::kNumber:
      out.append(cell.text);
      return;
    case ValueForm::kNonFiniteNumber:
      return append_non_finite_literal(out, cell.text, engine);
    case ValueForm::kBoolean: {
      const bool truth = db::value_is_true(cell.text);
      if (engine == EngineKind::kPostgres || engine == EngineKind::kMySql) {
        out.append(truth ? "TRUE" : "FALSE");
      } else {
        out.push_back(truth ? '1' : '0');
      }
      return;
    }
    case ValueForm::kBinary:
      return db::append_binary_literal(out, cell.text, engine);
    case ValueForm::kDate:
    case ValueForm::kTimestamp:
    case ValueForm::kTimestampWithZone:
      return append_moment_literal(out, cell, engine);
    case ValueForm::kJsonDocument:
    case ValueForm::kText:
      return append_string_literal(out, cell.text, engine);
  }
}

void append_copy_field(std::string& out, const db::ValueCell& cell) {
  switch (cell.form) {
    case ValueForm::kNull:
      out.append("\\N");
      return;
    case ValueForm::kBinary:
      out.append("\\\\x");
      core::append_hex(out, cell.text, core::HexCase::kLower);
      return;
    default:
      db::append_copy_escaped(out, cell.text);
  }
}

void append_json_value(std::string& out, const db::ValueCell& cell, std::string_view indent) {
  switch (cell.form) {
    case ValueForm::kNull:
      out.append("null");
      return;
    case ValueForm::kNumber:
      out.append(cell.text);
      return;
    case ValueForm::kBoolean:
      out.append(db::value_is_true(cell.text) ? "true" : "false");
      return;
    case ValueForm::kBinary:
      out.push_back('"');
      core::append_hex(out, cell.text, core::HexCase::kLower);
      out.push_back('"');
      return;
    case ValueForm::kJsonDocument:
      if (!append_laid_out_json(out, cell.text, indent)) {
        throw core::AppError::query("the value is not a JSON document");
      }
      return;
    default:
      // JSON holds only Unicode text; replacing the bytes would change the
      // value without a word.
      if (!core::is_valid_utf8(cell.text)) throw core::AppError::query("the text is not UTF-8, which JSON cannot hold");
      core::append_json_string(out, cell.text);
  }
}

std::string export_target_name(const std::optional<db::TableRef>& table, EngineKind engine) {
  if (!table) return "exported_data";
  return db::quote_identifier(table->schema, engine) + "." + db::quote_identifier(table->name, engine);
}

std::string truncate_prelude(const std::optional<db::TableRef>& table, EngineKind engine) {
  if (!table) return {};
  switch (engine) {
    case EngineKind::kPostgres:
      return "TRUNCATE TABLE " + export_target_name(table, engine) + " RESTART IDENTITY CASCADE;\n";
    case EngineKind::kSqlite:
      return "DELETE FROM " + db::quote_identifier(table->name, engine) + ";\n";
    case EngineKind::kMySql:
    case EngineKind::kOracle:
    case EngineKind::kSqlServer:
      break;
  }
  return "TRUNCATE TABLE " + export_target_name(table, engine) + ";\n";
}

JsonRowsWriter::JsonRowsWriter(const std::vector<std::string>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    bool repeated = false;
    for (Key& key : keys_) {
      if (key.name == columns[i]) {
        key.column = i;
        repeated = true;
        break;
      }
    }
    if (!repeated) keys_.push_back({.name = columns[i], .quoted = core::json_string(columns[i]), .column = i});
  }
}

void JsonRowsWriter::append_row(std::string& out, const std::vector<db::ValueCell>& row) {
  out.append(rows_ == 0 ? "[\n  " : ",\n  ");
  ++rows_;
  if (keys_.empty()) {
    out.append("{}");
    return;
  }
  out.append("{");
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    out.append(i == 0 ? "\n    " : ",\n    ");
    out.append(keys_[i].quoted);
    out.append(": ");
    const std::size_t column = keys_[i].column;
    try {
      append_json_value(out, column < row.size() ? row[column] : db::ValueCell{}, "    ");
    } catch (const core::AppError& error) {
      throw db::value_read_error(keys_[i].name, rows_, error.text());
    }
  }
  out.append("\n  }");
}

void JsonRowsWriter::append_end(std::string& out) const { out.append(rows_ > 0 ? "\n]" : "[]"); }

}  // namespace quorvel::transfer
