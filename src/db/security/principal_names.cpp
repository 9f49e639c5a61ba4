/*
 * Checks principal names and hosts and turns them into SQL text. The validators throw a Query
 * error or return nothing; they judge a trimmed view and leave the caller's text as it was, so a
 * caller that wants the trimmed form takes it from trimmed(). Escaping works by doubling
 * characters, and the account and role writers build on it.
 */
#include "db/security/principal_names.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/identifiers.hpp"

namespace quorvel::db::security {
namespace {

constexpr std::size_t kMaxNameBytes = 128;

std::string doubled(std::string_view text, char mark) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    out += c;
    if (c == mark) out += c;
  }
  return out;
}

}  // namespace

std::string trimmed(std::string_view text) { return std::string(core::trim_unicode_white_space(text)); }

void validate_principal_name(std::string_view name) {
  const std::string_view text = core::trim_unicode_white_space(name);
  if (text.empty()) throw core::AppError::query("Principal name is required");
  // The limit counts bytes, not characters: 64 two-byte letters just fill it.
  if (text.size() > kMaxNameBytes) throw core::AppError::query("Principal name is too long (max 128)");
  if (text.find_first_of("'\";@") != std::string_view::npos) {
    throw core::AppError::query("Principal name contains invalid characters");
  }
}

void validate_principal_host(std::string_view host) {
  const std::string_view text = core::trim_unicode_white_space(host);
  if (text.empty()) throw core::AppError::query("Host is required for MySQL principals");
  if (text.find_first_of("'\";") != std::string_view::npos) {
    throw core::AppError::query("Host contains invalid characters");
  }
}

std::string escape_sql_literal(std::string_view text) { return doubled(text, '\''); }

// The passes double different characters, so neither disturbs the other: a\b'c becomes a\\b''c.
std::string escape_mysql_literal(std::string_view text) { return doubled(doubled(text, '\\'), '\''); }

std::string mysql_account_name(std::string_view user, std::string_view host) {
  return fmt::format("'{}'@'{}'", escape_mysql_literal(user), escape_mysql_literal(host));
}

// An absent host does not name a role; only one that is given and blank does.
bool names_mariadb_role(DbType type, const std::optional<std::string>& host) {
  return type == DbType::kMariadb && host && core::trim_unicode_white_space(*host).empty();
}

std::string mysql_role_name(DbType type, std::string_view user, std::string_view host) {
  if (type == DbType::kMariadb) return quote_mysql_identifier(user);
  return mysql_account_name(user, host);
}

}  // namespace quorvel::db::security
