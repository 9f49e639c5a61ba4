/*
 * Assembles SQL statements in two parallel forms, one to run and one to show. Plain pieces go to
 * both forms; a secret goes to the running form while the shown one gets the mask, and its
 * spellings gather in a list that follows the statement through every join. The MySQL helpers for
 * limits and TLS return clause texts that hold no secrets.
 */
#include "db/security/principal_statements.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/security/principal_names.hpp"
#include "db/security/principal_statement_text.hpp"

namespace quorvel::db::security {

StatementText& StatementText::add(std::string_view text) {
  statement_.text += text;
  statement_.shown += text;
  return *this;
}

// Adds no quotes and escapes nothing, so `written` must already fit the literal around it. For the
// password a'b, written as a''b, the text gains a''b, the shown form gains [REDACTED], and both
// spellings are listed because an error may quote either.
StatementText& StatementText::add_secret(std::string_view written, std::string_view clear) {
  statement_.text += written;
  statement_.shown += kPasswordMask;
  for (const std::string_view secret : {written, clear}) {
    // An empty text has nothing to mask. Equal spellings are listed twice.
    if (!secret.empty()) statement_.secrets.emplace_back(secret);
  }
  return *this;
}

// Appends all three parts together; leaving out the secrets would lose what has to be masked in
// error texts.
StatementText& StatementText::add(const StatementText& other) {
  statement_.text += other.statement_.text;
  statement_.shown += other.statement_.shown;
  statement_.secrets.insert(statement_.secrets.end(), other.statement_.secrets.begin(),
                            other.statement_.secrets.end());
  return *this;
}

// An empty piece still gets its blank, so "A", "" and "B" join with two blanks between the
// letters.
StatementText join_pieces(const std::vector<StatementText>& pieces) {
  StatementText joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.add(" ");
    joined.add(pieces[i]);
  }
  return joined;
}

PrincipalStatement plain_statement(std::string text) {
  return PrincipalStatement{.text = text, .shown = text, .secrets = {}};
}

void append_plain(std::vector<PrincipalStatement>& out, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) out.push_back(plain_statement(text));
}

// An empty std::function tests false, so the default encoder leaves the password as typed.
std::string encoded_password(const PasswordEncoder& encode, std::string_view role, std::string_view password) {
  return encode ? encode(role, password) : std::string(password);
}

void check_oracle_password(std::string_view password) {
  if (password.find('"') != std::string_view::npos) {
    throw core::AppError::query("Oracle passwords cannot contain a double quote (\")");
  }
}

std::vector<std::string> shown_statements(const std::vector<PrincipalStatement>& statements) {
  std::vector<std::string> shown;
  shown.reserve(statements.size());
  for (const PrincipalStatement& statement : statements) shown.push_back(statement.shown);
  return shown;
}

std::vector<std::string> mysql_resource_limits(std::optional<std::uint32_t> max_connections,
                                               std::optional<std::uint32_t> max_questions,
                                               std::optional<std::uint32_t> max_updates,
                                               std::optional<std::uint32_t> max_user_connections) {
  std::vector<std::string> options;
  // Presence decides, not the value: a given 0 is written out, and MySQL reads it as no limit.
  if (max_connections) options.push_back(fmt::format("MAX_CONNECTIONS_PER_HOUR {}", *max_connections));
  if (max_questions) options.push_back(fmt::format("MAX_QUERIES_PER_HOUR {}", *max_questions));
  if (max_updates) options.push_back(fmt::format("MAX_UPDATES_PER_HOUR {}", *max_updates));
  if (max_user_connections) options.push_back(fmt::format("MAX_USER_CONNECTIONS {}", *max_user_connections));
  return options;
}

std::optional<std::string> mysql_require_clause(const std::optional<std::string>& ssl_type,
                                                const std::optional<std::string>& ssl_cipher,
                                                const std::optional<std::string>& ssl_issuer,
                                                const std::optional<std::string>& ssl_subject) {
  // An absent type counts as NONE. Trimming and upper-casing come first, so " x509 " yields
  // REQUIRE X509.
  const std::string type = core::ascii_upper(trimmed(ssl_type.value_or("NONE")));
  if (type.empty() || type == "NONE") return std::nullopt;
  if (type == "SSL" || type == "X509") return "REQUIRE " + type;
  if (type == "SPECIFIED") {
    std::vector<std::string> parts;
    const auto take = [&parts](std::string_view word, const std::optional<std::string>& value) {
      if (!value) return;
      const std::string text = trimmed(*value);
      if (!text.empty()) parts.push_back(fmt::format("{} '{}'", word, escape_mysql_literal(text)));
    };
    take("CIPHER", ssl_cipher);
    take("ISSUER", ssl_issuer);
    take("SUBJECT", ssl_subject);
    // SPECIFIED with only blank or absent details yields no clause rather than an error. With
    // cipher A and subject /CN=b it yields REQUIRE CIPHER 'A' AND SUBJECT '/CN=b'.
    if (parts.empty()) return std::nullopt;
    return fmt::format("REQUIRE {}", fmt::join(parts, " AND "));
  }
  // The type enters the statement unquoted, so it has to be a single word. Testing capitals is
  // enough because the text was upper-cased above.
  for (const char c : type) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) {
      // The dereference has a value to read, since an absent type has already returned as NONE.
      throw core::AppError::query(fmt::format(
          "SSL type '{}' is not one of NONE, SSL, X509 or SPECIFIED, nor one word of letters, digits and "
          "underscores",
          trimmed(*ssl_type)));
    }
  }
  return "REQUIRE " + type;
}

}  // namespace quorvel::db::security
