/*
 * Builds the SQL text for a table page: a count of the matching rows and the page itself, which
 * share one table name and one WHERE text so that they describe the same set of rows. Filter,
 * order and select list are pasted in as given, so they must be checked or quoted beforehand. For
 * Oracle, the select list comes from a separate function that converts large columns by their
 * catalog type.
 */
#include "db/sql/page_sql.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "db/sql/identifiers.hpp"
#include "db/sql/row_change_sql.hpp"

namespace quorvel::db {
namespace {

std::string base_type(std::string_view data_type) {
  // Without a parenthesis, find gives npos and the whole text is kept; otherwise everything from
  // it on is dropped, so "timestamp(6) with time zone" ends up as "TIMESTAMP".
  std::string_view type = data_type.substr(0, data_type.find('('));
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  std::string upper(type);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

std::uint64_t clamp_page_limit(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, kMaxPageRows); }

PageStatements build_page_statements(EngineKind dialect, const TableRef& table, std::string_view filter,
                                     std::string_view order, std::uint64_t offset, std::uint64_t limit,
                                     std::string_view select_list) {
  const std::string name = qualified_table_name(table, dialect);
  // The filter is one expression; parentheses keep its OR terms from
  // mixing with anything the statement adds after it.
  const std::string where = filter.empty() ? std::string() : fmt::format(" WHERE ({})", filter);
  std::string order_by;
  if (!order.empty()) {
    order_by = fmt::format(" ORDER BY {}", order);
  } else {
    // SQL Server accepts OFFSET/FETCH only after an ORDER BY, and (SELECT NULL) meets that without
    // sorting by any column. Elsewhere 1 means the first item of the select list, which on Oracle
    // may be a converted expression.
    order_by = dialect == EngineKind::kSqlServer ? " ORDER BY (SELECT NULL)" : " ORDER BY 1";
  }
  offset = std::min<std::uint64_t>(offset, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // A limit of 0 becomes 1, and 50000 becomes 10000.
  limit = clamp_page_limit(limit);
  PageStatements statements;
  statements.count_sql = fmt::format("SELECT COUNT(*) FROM {}{}", name, where);
  switch (dialect) {
    case EngineKind::kPostgres:
    case EngineKind::kMySql:
    case EngineKind::kSqlite:
      statements.page_sql =
          fmt::format("SELECT {} FROM {}{}{} LIMIT {} OFFSET {}", select_list, name, where, order_by, limit, offset);
      break;
    case EngineKind::kSqlServer:
    case EngineKind::kOracle:
      // The offset comes before the row count here, the reverse of the LIMIT form above, so the
      // arguments swap places too.
      statements.page_sql = fmt::format("SELECT {} FROM {}{}{} OFFSET {} ROWS FETCH NEXT {} ROWS ONLY", select_list,
                                        name, where, order_by, offset, limit);
      break;
  }
  return statements;
}

std::string oracle_page_select_list(const std::vector<ColumnInfo>& columns) {
  if (columns.empty()) return "*";
  std::string list;
  for (const ColumnInfo& column : columns) {
    if (!list.empty()) list.append(", ");
    const std::string quoted = quote_ansi_identifier(column.name);
    const std::string type = base_type(column.data_type);
    if (type == "CLOB" || type == "NCLOB") {
      list.append(fmt::format("DBMS_LOB.SUBSTR({0}, 4000, 1) AS {0}", quoted));
    } else if (type == "BLOB" || type == "BFILE") {
      // Each byte becomes two hex digits, so 2000 bytes give 4000 characters, the same length as
      // the CLOB cut.
      list.append(fmt::format("RAWTOHEX(DBMS_LOB.SUBSTR({0}, 2000, 1)) AS {0}", quoted));
    } else if (type == "LONG" || type == "LONG RAW") {
      list.append(fmt::format("TO_CHAR(SUBSTR({0}, 1, 4000)) AS {0}", quoted));
    } else {
      list.append(quoted);
    }
  }
  return list;
}

}  // namespace quorvel::db
