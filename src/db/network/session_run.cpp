/*
 * Checks session settings and classifies statements by their first word, so that the executors
 * decide on text alone, without asking the server.
 */
#include "db/network/session_run.hpp"

#include "db/sql/engine_reading.hpp"
#include "sql_lex/statement_head.hpp"

#include <cctype>

namespace quorvel::db::network {

bool is_valid_session_time_zone(std::string_view zone) {
  if (zone.empty() || zone.size() > 64) return false;
  for (const char c : zone) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '/' ||
                    c == ':' || c == '_';
    // The high-bit test stands apart because isalnum follows the C locale, which may count bytes
    // such as 0xE9 as letters.
    if (!ok || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

core::AppError read_only_lost_error() {
  return core::AppError::query(
      "A statement turned off read-only for this connection's session, so the run was stopped and the session "
      "closed.");
}

std::string leading_keyword(std::string_view statement, EngineKind engine) {
  return sql_lex::statement_first_word(statement, engine_reading(engine));
}

bool is_plain_read(std::string_view statement, EngineKind engine, bool with_counts) {
  const std::string word = leading_keyword(statement, engine);
  if (word == "SELECT" || word == "TABLE" || word == "VALUES" || word == "SHOW") return true;
  // WITH counts only where the caller says so, since elsewhere it may lead an INSERT or DELETE.
  return with_counts && word == "WITH";
}

}  // namespace quorvel::db::network
