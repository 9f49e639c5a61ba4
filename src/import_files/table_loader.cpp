/*
 * Loads one source table into a new SQLite table within a single transaction. load_source_table
 * settles the table name, the column count, the column names and their kinds, creates the table,
 * and has insert_rows bind each visited row to one prepared statement. The list of kinds ties
 * these steps together, since it gives both the declared column types and the way each value is
 * parsed before binding. Table names stay distinct through the caller's set, so the same set has
 * to be passed for each table of one database.
 */
#include "import_files/table_loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "import_files/column_kinds.hpp"
#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/identifiers.hpp"
#include "store/sqlite.hpp"

namespace quorvel::import_files {
namespace {

// The accented letters that lose their accent in table names; every other
// non-ASCII character is a separator.
char unaccented(char32_t code) {
  // Upper and lower case both give the lower-case letter; 0 tells sql_table_name to treat the
  // character as a separator.
  switch (code) {
    case U'À': case U'Á': case U'Â': case U'Ä': case U'à': case U'á': case U'â': case U'ä': return 'a';
    case U'È': case U'É': case U'Ê': case U'Ë': case U'è': case U'é': case U'ê': case U'ë': return 'e';
    case U'Ì': case U'Í': case U'Î': case U'Ï': case U'ì': case U'í': case U'î': case U'ï': return 'i';
    case U'Ñ': case U'ñ': return 'n';
    case U'Ò': case U'Ó': case U'Ô': case U'Ö': case U'ò': case U'ó': case U'ô': case U'ö': return 'o';
    case U'Ù': case U'Ú': case U'Û': case U'Ü': case U'ù': case U'ú': case U'û': case U'ü': return 'u';
    default: return 0;
  }
}

// The code point at `at` of UTF-8 `text` and its length; a byte that starts
// no valid sequence counts as one unknown character.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The size test keeps a sequence cut off at the end from being read past the text; a length of 1
  // lets the caller move on by a single byte.
  if (at + length > text.size() || (lead >= 0x80 && lead < 0xC2)) {
    length = 1;
    return 0xFFFD;
  }
  if (length == 1) return lead;
  // For é, bytes C3 A9, the mask 0x1F leaves 3 from the lead, and appending the low six bits of A9
  // (0x29) gives 0xE9.
  char32_t code = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return code;
}

void rollback_if_open(store::Database& db) {
  // SQLite ends the transaction by itself after some errors, such as a full disk, and a ROLLBACK
  // would then fail.
  if (db.in_transaction()) {
    try {
      db.execute_batch("ROLLBACK");
    } catch (const core::AppError&) {
      // The failure that led here is the one to report.
    }
  }
}

// Inserts every row of `table`; returns how many.
std::uint64_t insert_rows(store::Database& db, const SourceTable& table, const std::string& quoted_table,
                          const std::vector<ColumnKind>& kinds) {
  std::vector<std::string> placeholders(std::max<std::size_t>(kinds.size(), 1), "?");
  store::Statement insert(db, fmt::format("INSERT INTO {} VALUES ({})", quoted_table, fmt::join(placeholders, ", ")));
  std::uint64_t rows = 0;
  table.each_row([&](std::span<const CellValue> row) {
    for (std::size_t c = 0; c < kinds.size(); ++c) {
      const int parameter = static_cast<int>(c) + 1;
      // A row shorter than the table is filled up with NULL. Each parameter is bound again for
      // each row, because a SQLite reset alone keeps the old bindings.
      const CellValue value = c < row.size() ? row[c] : CellValue{};
      if (is_null(value)) {
        insert.bind_null(parameter);
        continue;
      }
      // A parsed value is bound and `continue` goes on to the next column; `break` leads to
      // bind_text, so a value that does not parse as its column's kind is kept as text.
      switch (kinds[c]) {
        case ColumnKind::kInteger:
          if (const std::optional<std::int64_t> number = parse_integer_text(value)) {
            insert.bind_int64(parameter, *number);
            continue;
          }
          break;
        case ColumnKind::kReal:
          if (const std::optional<double> number = parse_float_text(value)) {
            insert.bind_double(parameter, *number);
            continue;
          }
          break;
        case ColumnKind::kDecimalComma:
          if (const std::optional<double> number = parse_decimal_comma(value)) {
            insert.bind_double(parameter, *number);
            continue;
          }
          // What the comma parser refuses may still be a plain whole number; it is bound as a
          // double, 12 as 12.0, so the column's numbers share one type.
          if (const std::optional<std::int64_t> number = parse_integer_text(value)) {
            insert.bind_double(parameter, static_cast<double>(*number));
            continue;
          }
          break;
        case ColumnKind::kDate:
        case ColumnKind::kDateTime:
        case ColumnKind::kText: break;
      }
      insert.bind_text(parameter, value);
    }
    // The row's views are valid only during this call, so the insert has to run before the visitor
    // returns.
    insert.step();
    insert.reset();
    ++rows;
  });
  return rows;
}

}  // namespace

// `after_separator` starts true, so leading separators write nothing, and a run of them writes one
// "_". "2024 - Année" becomes "2024_annee" and then "t_2024_annee".
std::string sql_table_name(std::string_view name, std::set<std::string>& used) {
  const std::string_view trimmed = core::trim_unicode_white_space(name);
  std::string cleaned;
  bool after_separator = true;
  for (std::size_t at = 0; at < trimmed.size();) {
    std::size_t length = 1;
    const char32_t code = code_point_at(trimmed, at, length);
    at += length;
    char written = 0;
    // The range test comes first because std::isalnum is undefined for values that do not fit an
    // unsigned char.
    if (code < 0x80 && std::isalnum(static_cast<int>(code))) {
      written = static_cast<char>(std::tolower(static_cast<int>(code)));
    } else {
      written = unaccented(code);
    }
    if (written != 0) {
      cleaned += written;
      after_separator = false;
    } else if (!after_separator) {
      cleaned += '_';
      after_separator = true;
    }
  }
  while (!cleaned.empty() && cleaned.back() == '_') cleaned.pop_back();
  while (!cleaned.empty() && cleaned.front() == '_') cleaned.erase(0, 1);
  if (cleaned.empty()) cleaned = "data";
  if (cleaned.front() >= '0' && cleaned.front() <= '9') cleaned = "t_" + cleaned;
  std::string chosen = cleaned;
  // The number is added to the cleaned name, not to the last attempt: with "sales" and "sales_2"
  // used, the next is "sales_3".
  for (int suffix = 2; used.count(chosen) != 0; ++suffix) chosen = fmt::format("{}_{}", cleaned, suffix);
  used.insert(chosen);
  return chosen;
}

std::vector<std::string> derive_column_names(const std::vector<std::string>& header, std::size_t count) {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < count; ++i) {
    std::string candidate =
        i < header.size() ? std::string(core::trim_unicode_white_space(header[i])) : std::string{};
    if (candidate.empty()) candidate = fmt::format("column_{}", i + 1);
    std::string chosen = candidate;
    // `taken` holds lower-cased names while the result keeps its case. The header "Name", "name",
    // "", "Name_2" gives "Name", "name_2", "column_3", "Name_2_2".
    for (int suffix = 2; taken.count(core::unicode_lower(chosen)) != 0; ++suffix) {
      chosen = fmt::format("{}_{}", candidate, suffix);
    }
    taken.insert(core::unicode_lower(chosen));
    names.push_back(std::move(chosen));
  }
  return names;
}

std::optional<FileDatabaseTable> load_source_table(store::Database& db, const SourceTable& table,
                                                   std::set<std::string>& used_names,
                                                   std::vector<std::string>& warnings) {
  if (table.header.empty() && table.row_count() == 0) {
    warnings.push_back(fmt::format("{} is empty and was skipped.", table.source));
    return std::nullopt;
  }
  // The name is entered in `used_names` before anything is created, so it stays taken even when
  // the load throws.
  const std::string name = sql_table_name(table.name, used_names);
  std::size_t column_count = table.header.size();
  // The rows read again are as wide as the header.
  if (!table.read_rows) {
    for (std::size_t r = 0; r < table.row_count(); ++r) column_count = std::max(column_count, table.row(r).size());
  }
  if (table.header.size() < column_count) {
    warnings.push_back(fmt::format(
        "{} has rows with more cells than the header: the extra columns were named column_N.", table.source));
  }
  std::vector<std::string> columns = derive_column_names(table.header, column_count);
  // One kind per column is needed here, as the loop below reads `kinds[i]` for each index under
  // `column_count`.
  const std::vector<ColumnKind> kinds = table.read_rows ? table.read_kinds : infer_column_kinds(table, column_count);
  std::vector<std::string> definitions;
  for (std::size_t i = 0; i < column_count; ++i) {
    definitions.push_back(fmt::format("{} {}", db::quote_ansi_identifier(columns[i]), declared_type(kinds[i])));
  }
  const std::string quoted_table = db::quote_ansi_identifier(name);
  std::uint64_t rows = 0;
  try {
    // Creating a table is transactional in SQLite, so a rollback removes the table along with its
    // rows. `db` must have no transaction open, since BEGIN does not nest.
    db.execute_batch("BEGIN DEFERRED");
    db.execute_batch(fmt::format("CREATE TABLE {} ({})", quoted_table, fmt::join(definitions, ", ")));
    rows = insert_rows(db, table, quoted_table, kinds);
    db.execute_batch("COMMIT");
  } catch (const core::AppError& error) {
    rollback_if_open(db);
    throw core::AppError::store(fmt::format("{}: {}", table.source, error.text()));
  } catch (...) {
    // A sheet that could not be read again leaves no half-filled table.
    rollback_if_open(db);
    throw;
  }
  return FileDatabaseTable{.name = name, .source = table.source, .rows = rows, .columns = std::move(columns)};
}

}  // namespace quorvel::import_files
