/*
 * Quotes identifiers for each dialect through one shared helper that differs only in its
 * delimiters.
 */
#include "db/identifiers.hpp"

namespace quorvel::db {
namespace {

std::string quote_with(std::string_view name, char open, char close) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(open);
  for (char c : name) {
    out.push_back(c);
    // Only the closing character can end the name early, so it alone is doubled: a]b[c becomes
    // [a]]b[c].
    if (c == close) out.push_back(c);
  }
  out.push_back(close);
  return out;
}

}  // namespace

std::string quote_ansi_identifier(std::string_view name) { return quote_with(name, '"', '"'); }
std::string quote_mysql_identifier(std::string_view name) { return quote_with(name, '`', '`'); }
std::string quote_sqlserver_identifier(std::string_view name) { return quote_with(name, '[', ']'); }

}  // namespace quorvel::db
