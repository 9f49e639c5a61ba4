#include "db/provider/table_page.hpp"

#include <cstdlib>

#include "core/json.hpp"
#include "db/sql/page_sql.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/sql/read_only_guard.hpp"

namespace quorvel::db {
namespace {

std::uint32_t provider_timeout_secs(const DbProvider& provider) {
  return std::visit([](const auto& engine) { return engine.timeout_secs; }, provider);
}

// The count cell as the engine converted it: a number, or a decimal text
// (engines that keep 64-bit integers exact as text).
std::uint64_t read_count(const QueryResult& result) {
  if (result.rows.empty() || result.rows.front().empty()) return 0;
  const core::Json cell = core::parse_json(result.rows.front().front().text);
  if (cell.is_number_unsigned()) return cell.get<std::uint64_t>();
  if (cell.is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(cell.get<std::int64_t>(), 0));
  if (cell.is_number_float()) return cell.get<double>() > 0 ? static_cast<std::uint64_t>(cell.get<double>()) : 0;
  if (cell.is_string()) return std::strtoull(cell.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// The page's select list: Oracle's names its columns so that large objects
// come back as text; the other engines select "*".
std::string page_select_list(OracleProvider& engine, const TableRef& table, const core::CancelToken& cancel) {
  return oracle_page_select_list(engine_columns(engine, table.schema, table.name, cancel));
}
template <typename Engine>
std::string page_select_list(Engine&, const TableRef&, const core::CancelToken&) {
  return "*";
}

}  // namespace

TablePage read_table_page(LiveConnection& connection, const TableRef& table, std::uint64_t offset,
                          std::uint64_t limit, const std::optional<std::string>& filter,
                          const std::optional<std::string>& order_by, const core::CancelToken& cancel) {
  const EngineKind dialect = engine_kind_of(connection.provider);
  const std::string where = filter ? check_page_filter(*filter, dialect) : std::string();
  const std::string order = order_by ? check_page_order(*order_by, dialect) : std::string();
  const std::string select_list =
      std::visit([&](auto& engine) { return page_select_list(engine, table, cancel); }, connection.provider);
  const PageStatements statements =
      build_page_statements(dialect, table, where, order, offset, limit, select_list);
  if (connection.read_only) {
    check_read_only_sql(statements.count_sql, dialect);
    check_read_only_sql(statements.page_sql, dialect);
  }
  const std::uint32_t timeout = provider_timeout_secs(connection.provider);
  TablePage page;
  page.total_count = read_count(query_sql(connection, statements.count_sql, timeout, cancel));
  QueryResult rows = query_sql(connection, statements.page_sql, timeout, cancel);
  page.columns = std::move(rows.columns);
  page.rows = std::move(rows.rows);
  if (page.columns.empty()) {
    for (const ColumnInfo& column : read_columns(connection.provider, table.schema, table.name, cancel)) {
      page.columns.push_back(column.name);
    }
  }
  page.offset = offset;
  page.limit = clamp_page_limit(limit);
  return page;
}

}  // namespace quorvel::db
