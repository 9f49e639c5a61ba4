#pragma once
// What the PostgreSQL and MySQL executor tests read from a run: the first
// cell of a result, and the text of a failed run with its statement index.

#include <functional>
#include <string>

#include "core/app_error.hpp"
#include "db/model/query_result.hpp"
#include "db/network/session_run.hpp"

namespace quorvel::testing {

inline std::string first_cell(const db::QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return "<no rows>";
  return result.rows.front().front().text;
}

// "statement N: <text>" for a failed statement, the display text for any
// other failure, "no error" when `action` succeeds.
inline std::string query_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const db::network::StatementFailure& failure) {
    return "statement " + std::to_string(failure.index) + ": " + failure.error.text();
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "no error";
}

}  // namespace quorvel::testing
