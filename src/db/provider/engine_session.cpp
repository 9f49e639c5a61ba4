#include "db/provider/engine_session.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"

namespace quorvel::db {

void run_row_statements_in_transaction(EngineSession& session, const std::vector<RowStatement>& statements) {
  session.begin();
  try {
    for (const RowStatement& statement : statements) {
      const SessionOutcome outcome = session.run(statement.sql, statement.params);
      const std::uint64_t changed = outcome.rows_affected.value_or(0);
      if (statement.expected_rows && changed != *statement.expected_rows) {
        // A key that is not unique, or rows changed by someone else since
        // they were read: applying the rest would edit rows the user never
        // saw, so the whole change set is undone.
        throw core::AppError::query(fmt::format(
            "{} changed {} rows instead of {}, so no change was applied. The key column may not be unique, or the "
            "rows changed since they were read; reload the table and try again.",
            statement.subject, changed, *statement.expected_rows));
      }
    }
    session.commit();
  } catch (...) {
    session.rollback();
    throw;
  }
}

}  // namespace quorvel::db
