#pragma once
// One page of a table's rows for the data grid, with the count of the rows
// that match the user's filter. The filter and order texts are checked per
// dialect before they are pasted into the two statements, and on a read-only
// connection the statements also pass the read-only guard.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.hpp"
#include "core/record.hpp"
#include "db/provider/live_connection.hpp"
#include "db/model/table_ref.hpp"

namespace quorvel::db {

struct TablePage {
  std::vector<std::string> columns{};
  std::vector<std::vector<core::RawJson>> rows{};
  std::uint64_t total_count = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;  // the limit used: the request's, held between 1 and 10,000
};

constexpr auto record_description(const TablePage*) {
  using P = TablePage;
  return core::describe_record<P>("TablePage", core::field("columns", &P::columns), core::field("rows", &P::rows),
                                  core::field("totalCount", &P::total_count), core::field("offset", &P::offset),
                                  core::field("limit", &P::limit));
}

// Counts the matching rows, then reads the page in the filter's and order's
// terms (default order: the first column; SQL Server: none). A page past the
// end has no rows but keeps the column names and the total. Throws
// core::AppError: Query for a refused filter or order, ReadOnly when the
// guard refuses a statement, else as the engine reports it.
TablePage read_table_page(LiveConnection& connection, const TableRef& table, std::uint64_t offset,
                          std::uint64_t limit, const std::optional<std::string>& filter,
                          const std::optional<std::string>& order_by, const core::CancelToken& cancel = {});

}  // namespace quorvel::db
