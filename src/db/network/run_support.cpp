#include "db/network/run_support.hpp"

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"

namespace quorvel::db::network {

void rethrow_as_run_failure() {
  try {
    throw;
  } catch (const core::AppError& error) {
    if (error.kind() == core::AppErrorKind::kConnection) {
      throw core::AppError::query(error.text()).with_server_code(error.server_code());
    }
    throw;
  }
}

std::string first_text_cell(const QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return {};
  try {
    const nlohmann::json cell = nlohmann::json::parse(result.rows.front().front().text);
    return cell.is_string() ? cell.get<std::string>() : std::string{};
  } catch (const std::exception&) {
    // A cell that is not JSON holds no version text; the caller says "unknown".
    return {};
  }
}

}  // namespace quorvel::db::network
