/*
 * Builds quoted names and string literals through one helper, quote_with, so the dialects differ
 * only in the pair of delimiters they pass.
 */
#include "db/sql/identifiers.hpp"

#include "core/unicode_text.hpp"

namespace quorvel::db {
namespace {

std::string quote_with(std::string_view name, char open, char close) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(open);
  for (char c : name) {
    out.push_back(c);
    // Only the closing delimiter is doubled, since it alone could end the quoted run early: with
    // brackets, a]b becomes [a]]b], while an opening bracket inside the name stays single.
    if (c == close) out.push_back(c);
  }
  out.push_back(close);
  return out;
}

}  // namespace

std::string quote_ansi_identifier(std::string_view name) { return quote_with(name, '"', '"'); }
std::string quote_mysql_identifier(std::string_view name) { return quote_with(name, '`', '`'); }
std::string quote_sqlserver_identifier(std::string_view name) { return quote_with(name, '[', ']'); }

std::string qualify_sqlite_name(std::string_view schema, std::string_view name) {
  if (core::trim_unicode_white_space(schema).empty()) return quote_ansi_identifier(name);
  return quote_ansi_identifier(schema) + "." + quote_ansi_identifier(name);
}

std::string quote_sql_string(std::string_view text) { return quote_with(text, '\'', '\''); }

}  // namespace quorvel::db
