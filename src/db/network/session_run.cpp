#include "core/ascii_text.hpp"
#include "db/network/session_run.hpp"

#include <cctype>

namespace quorvel::db::network {

bool is_valid_session_time_zone(std::string_view zone) {
  if (zone.empty() || zone.size() > 64) return false;
  for (const char c : zone) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '/' ||
                    c == ':' || c == '_';
    if (!ok || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

core::AppError read_only_lost_error() {
  return core::AppError::query(
      "A statement turned off read-only for this connection's session, so the run was stopped and the session "
      "closed.");
}

namespace {

// Skips blanks and SQL comments at the start of `text`.
std::string_view skip_leading_noise(std::string_view text) {
  for (;;) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
    if (text.starts_with("--") || text.starts_with("#")) {
      const auto end = text.find('\n');
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    } else if (text.starts_with("/*")) {
      const auto end = text.find("*/", 2);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    } else if (text.starts_with("(")) {
      text.remove_prefix(1);
    } else {
      return text;
    }
  }
}

}  // namespace

std::string leading_keyword(std::string_view statement) {
  std::string word;
  for (const char c : skip_leading_noise(statement)) {
    if (std::isalpha(static_cast<unsigned char>(c)) == 0) break;
    word.push_back(core::ascii_upper(c));
  }
  return word;
}

bool is_plain_read(std::string_view statement, bool with_counts) {
  const std::string word = leading_keyword(statement);
  if (word == "SELECT" || word == "TABLE" || word == "VALUES" || word == "SHOW") return true;
  return with_counts && word == "WITH";
}

}  // namespace quorvel::db::network
