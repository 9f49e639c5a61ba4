#include "transfer/export_rendering.hpp"

#include "core/json.hpp"
#include "core/json_text.hpp"
#include "db/sql/row_change_sql.hpp"
#include "db/values/cell_text.hpp"
#include "db/values/copy_text.hpp"

namespace quorvel::transfer {
namespace {

// Each line of `text` after the first indented by `indent` blanks.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    out.append(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1));
    if (end == std::string_view::npos) return;
    out.append(indent);
    start = end + 1;
  }
}

}  // namespace

std::string csv_field_of(const core::RawJson& cell) {
  std::string field;
  db::append_export_cell_text(field, cell.text);
  return field;
}

std::string insert_literal_of(const core::RawJson& cell, db::EngineKind engine) {
  return db::sql_literal(cell, engine);
}

std::string copy_field_of(const core::RawJson& cell) {
  if (cell.text == "null") return "\\N";
  std::string text;
  db::append_export_cell_text(text, cell.text);
  std::string out;
  db::append_copy_escaped(out, text);
  return out;
}

std::string export_target_name(const std::optional<db::TableRef>& table, db::EngineKind engine) {
  if (!table) return "exported_data";
  return db::quote_identifier(table->schema, engine) + "." + db::quote_identifier(table->name, engine);
}

std::string truncate_prelude(const std::optional<db::TableRef>& table, db::EngineKind engine) {
  if (!table) return {};
  switch (engine) {
    case db::EngineKind::kPostgres:
      return "TRUNCATE TABLE " + export_target_name(table, engine) + " RESTART IDENTITY CASCADE;\n";
    case db::EngineKind::kSqlite:
      return "DELETE FROM " + db::quote_identifier(table->name, engine) + ";\n";
    case db::EngineKind::kMySql:
    case db::EngineKind::kOracle:
    case db::EngineKind::kSqlServer:
      break;
  }
  return "TRUNCATE TABLE " + export_target_name(table, engine) + ";\n";
}

JsonRowsWriter::JsonRowsWriter(const std::vector<std::string>& columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    bool repeated = false;
    for (Key& key : keys_) {
      if (columns[key.column] == columns[i]) {
        key.column = i;
        repeated = true;
        break;
      }
    }
    if (!repeated) keys_.push_back({.quoted = core::json_string(columns[i]), .column = i});
  }
}

void JsonRowsWriter::append_row(std::string& out, const std::vector<core::RawJson>& row) {
  out.append(any_row_ ? ",\n  " : "[\n  ");
  any_row_ = true;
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
    static const std::string kNull = "null";
    const std::string& value = column < row.size() ? row[column].text : kNull;
    if (!value.empty() && (value.front() == '[' || value.front() == '{')) {
      // Nested values are laid out two blanks deeper per level.
      append_indented(out, core::parse_json(value).dump(2), "    ");
    } else {
      out.append(value);
    }
  }
  out.append("\n  }");
}

void JsonRowsWriter::append_end(std::string& out) const { out.append(any_row_ ? "\n]" : "[]"); }

}  // namespace quorvel::transfer
