#pragma once
// What a statement run gives back (its rows or its count) and the session
// time zone a run asks for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db {
// The rows of a statement: at most 10,000, each cell a JSON value.
struct QueryResult {
  std::vector<std::string> columns{};
  std::vector<std::vector<core::RawJson>> rows{};
  std::optional<std::uint64_t> rows_affected{};  // absent when the result is a row set
  std::uint64_t execution_time_ms = 0;
  bool is_select = false;
  bool truncated = false;  // a 10,001st row existed
};

constexpr auto record_description(const QueryResult*) {
  return core::describe_record<QueryResult>(
      "QueryResult", core::field("columns", &QueryResult::columns), core::field("rows", &QueryResult::rows),
      core::field("rowsAffected", &QueryResult::rows_affected),
      core::field("executionTimeMs", &QueryResult::execution_time_ms), core::field("isSelect", &QueryResult::is_select),
      core::field("truncated", &QueryResult::truncated));
}

// The most rows a result carries; reading stops there.
inline constexpr std::size_t kMaxResultRows = 10'000;

// The session time zone a query run asks for.
struct SessionTimeZone {
  std::string name{};
  std::optional<std::string> fixed_offset{};
  bool operator==(const SessionTimeZone&) const = default;
};

constexpr auto record_description(const SessionTimeZone*) {
  return core::describe_record<SessionTimeZone>("SessionTimeZone",
                                                core::required("name", &SessionTimeZone::name),
                                                core::field("fixedOffset", &SessionTimeZone::fixed_offset));
}

}  // namespace quorvel::db
