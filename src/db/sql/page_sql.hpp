#pragma once
// The two statements of a table page: the count of the rows that match the
// filter and the page itself, in each engine's paging form. The filter and
// order texts must have passed `check_page_filter` / `check_page_order`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql/page_clause.hpp"
#include "db/model/table_ref.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::db {

// A page holds at least 1 and at most this many rows, the engines' row cap.
inline constexpr std::uint64_t kMaxPageRows = 10'000;

// `limit` held between 1 and kMaxPageRows.
std::uint64_t clamp_page_limit(std::uint64_t limit);

struct PageStatements {
  std::string count_sql{};
  std::string page_sql{};
  bool operator==(const PageStatements&) const = default;
};

// "SELECT COUNT(*) FROM t WHERE (filter)" and the page: LIMIT/OFFSET
// (PostgreSQL, MySQL, SQLite) or OFFSET/FETCH (SQL Server, Oracle). An empty
// order gives the engine's default (" ORDER BY 1"; SQL Server
// " ORDER BY (SELECT NULL)"). `select_list` is what the page selects ("*"
// but on Oracle, see `oracle_page_select_list`). `offset` is held at the
// largest signed 64-bit value the engines accept.
PageStatements build_page_statements(EngineKind dialect, const TableRef& table, std::string_view filter,
                                     std::string_view order, std::uint64_t offset, std::uint64_t limit,
                                     std::string_view select_list = "*");

// The Oracle select list that reads large objects as text: CLOB/NCLOB
// through DBMS_LOB.SUBSTR(c, 4000, 1), BLOB/BFILE as hex of their first 2000
// bytes, LONG/LONG RAW through TO_CHAR(SUBSTR(..)); each keeps its column's
// name. "*" for an empty list.
std::string oracle_page_select_list(const std::vector<ColumnInfo>& columns);

}  // namespace quorvel::db
