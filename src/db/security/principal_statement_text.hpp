#pragma once
// How the principal builders write a statement that may carry a password:
// plain pieces go into both forms, a secret into the running form only.
// Internal to the builders of principal_statements.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "db/security/principal_statements.hpp"

namespace quorvel::db::security {

class StatementText {
 public:
  StatementText& add(std::string_view text);
  // `written` (the password as the literal carries it) runs; the shown form
  // carries the mask in its place. Both it and `clear`, the password as the
  // user typed it, are kept to be masked in error texts.
  StatementText& add_secret(std::string_view written, std::string_view clear);
  StatementText& add(const StatementText& other);
  bool empty() const { return statement_.text.empty(); }
  PrincipalStatement done() const { return statement_; }

 private:
  PrincipalStatement statement_{};
};

// `pieces` joined with one blank between them.
StatementText join_pieces(const std::vector<StatementText>& pieces);

// A statement with no password.
PrincipalStatement plain_statement(std::string text);

// Each of `texts` as a statement with no password, appended to `out`.
void append_plain(std::vector<PrincipalStatement>& out, const std::vector<std::string>& texts);

// The text a password literal carries: the encoder's, else the password.
std::string encoded_password(const PasswordEncoder& encode, std::string_view role, std::string_view password);

// Oracle writes passwords as quoted identifiers, which cannot hold '"'.
// Throws AppError (Query) for such a password.
void check_oracle_password(std::string_view password);

}  // namespace quorvel::db::security
