/*
 * Runs prepared statements one after another on a live connection and returns their shown forms.
 * The first failure ends the run: failure_of rebuilds the error, replacing statement texts and
 * secrets in query and connection messages. Statements that ran before it are not undone here.
 */
#include "db/security/principal_apply.hpp"

#include "core/app_error.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/sql/statement_frame.hpp"

namespace quorvel::db::security {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop would never end.
  if (from.empty()) return;
  // The search resumes behind the replacement, so text just put in is not matched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string without_passwords(std::string text, const std::vector<PrincipalStatement>& statements) {
  // Whole statements are replaced first: once a secret inside one is masked, the statement no
  // longer matches its own text.
  for (const PrincipalStatement& statement : statements) replace_all(text, statement.text, statement.shown);
  for (const PrincipalStatement& statement : statements) {
    for (const std::string& secret : statement.secrets) replace_all(text, secret, kPasswordMask);
  }
  return text;
}

// A server's refusal names the failing statement in its shown form, so the
// user sees which one failed without the password; other errors (the
// read-only refusal, a lost connection) keep their own text.
core::AppError failure_of(const core::AppError& error, std::size_t index,
                          const std::vector<PrincipalStatement>& statements) {
  switch (error.kind()) {
    case core::AppErrorKind::kQuery:
      return core::AppError::query(format_statement_error(index, statements.size(), statements[index].shown,
                                                          without_passwords(error.display(), statements)));
    case core::AppErrorKind::kConnection:
      return core::AppError::connection(without_passwords(error.text(), statements));
    default: return error;
  }
}

}  // namespace

std::vector<std::string> apply_principal_statements(LiveConnection& connection,
                                                    const std::vector<PrincipalStatement>& statements) {
  if (statements.empty()) throw core::AppError::query("No statements to apply");
  for (std::size_t index = 0; index < statements.size(); ++index) {
    try {
      // The server gets the real text; the shown form serves only the error and the result.
      execute_sql(connection, statements[index].text, kPrincipalStatementTimeoutSecs);
    } catch (const core::AppError& error) {
      throw failure_of(error, index, statements);
    }
  }
  return shown_statements(statements);
}

}  // namespace quorvel::db::security
