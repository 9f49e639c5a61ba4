/*
 * Collects what takes up storage on a server into one list of items. list_server_storage picks an
 * append_storage overload by the provider's type; the overload runs its statements in turn, and
 * append_items adds their rows to one shared vector, so the order of the steps is the order of the
 * result. Each engine treats failures its own way: PostgreSQL and MySQL skip a failed step, Oracle
 * may run a second statement, and SQL Server lets the error through. The cut to the limit comes
 * after the steps and takes items from the end.
 */
#include "db/monitoring/server_storage.hpp"

#include "core/app_error.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/server_refusal.hpp"

namespace quorvel::db::monitoring {
namespace {

// One storage statement and how its rows become items.
struct StorageStep {
  std::string_view scope;
  std::string_view sql;
  std::string_view fallback{};  // Oracle: run after a rights refusal
};

// The table step filters on DATABASE(), so a connection without a default database gets schema
// items only. With both caps at 50 there are at most 100 items before the final cut.
constexpr StorageStep kMySqlSteps[] = {
    {"schema",
     "SELECT table_schema AS name, SUM(data_length + index_length) AS size_bytes FROM information_schema.tables WHERE "
     "table_schema NOT IN ('information_schema', 'performance_schema', 'mysql', 'sys') GROUP BY table_schema ORDER BY "
     "size_bytes DESC LIMIT 50"},
    {"table",
     "SELECT CONCAT(table_schema, '.', table_name) AS name, (data_length + index_length) AS size_bytes FROM "
     "information_schema.tables WHERE table_schema = DATABASE() ORDER BY size_bytes DESC LIMIT 50"},
};

// pg_total_relation_size counts indexes and TOAST data along with the table. The relkind filter
// takes ordinary tables and materialized views; a partitioned parent is left out, while its
// ordinary partitions appear as tables of their own.
constexpr StorageStep kPostgresSteps[] = {
    {"database",
     "SELECT datname AS name, pg_database_size(datname) AS size_bytes FROM pg_database WHERE datallowconn ORDER BY "
     "size_bytes DESC LIMIT 20"},
    {"table",
     "SELECT n.nspname || '.' || c.relname AS name, pg_total_relation_size(c.oid) AS size_bytes FROM pg_class c JOIN "
     "pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'm') AND n.nspname NOT IN ('pg_catalog', "
     "'information_schema') ORDER BY size_bytes DESC LIMIT 50"},
};

// The first statement of each step reads a dba_ view, which needs rights an ordinary user may
// lack. After the tablespace fallback the sums cover only the user's own segments, so the same
// tablespace can show a smaller size.
constexpr StorageStep kOracleSteps[] = {
    {"tablespace",
     "SELECT tablespace_name AS name, SUM(bytes) AS size_bytes FROM dba_segments GROUP BY tablespace_name ORDER BY "
     "size_bytes DESC FETCH FIRST 20 ROWS ONLY",
     "SELECT tablespace_name AS name, SUM(bytes) AS size_bytes FROM user_segments GROUP BY tablespace_name ORDER BY "
     "size_bytes DESC FETCH FIRST 20 ROWS ONLY"},
    {"segment",
     "SELECT owner || '.' || segment_name AS name, bytes AS size_bytes, segment_type AS extra FROM dba_segments WHERE "
     "segment_type IN ('TABLE', 'INDEX', 'LOBSEGMENT') ORDER BY bytes DESC FETCH FIRST 50 ROWS ONLY",
     "SELECT owner || '.' || segment_name AS name, bytes AS size_bytes, segment_type AS extra FROM all_segments WHERE "
     "segment_type IN ('TABLE', 'INDEX', 'LOBSEGMENT') ORDER BY bytes DESC FETCH FIRST 50 ROWS ONLY"},
};

constexpr std::string_view kSqlServerFiles =
    "SELECT name, type_desc, size * 8192 AS size_bytes, physical_name FROM sys.database_files ORDER BY size DESC";

// Appends one item per row; `keep_blank_names` is PostgreSQL's rule.
void append_items(std::vector<ServerStorageItem>& items, std::string_view scope, const QueryResult& result,
                  bool keep_blank_names, std::optional<std::size_t> extra, std::size_t stop_at) {
  const auto name = column_index(result.columns, "name");
  const auto size = column_index(result.columns, "size_bytes");
  for (const ResultRow& row : result.rows) {
    // Checked before each row, so a `stop_at` of 0 adds nothing. Items from earlier steps count as
    // well.
    if (items.size() >= stop_at) return;
    // A size that cannot be read as a number becomes 0, so the row still appears in the list.
    ServerStorageItem item{.scope = std::string(scope),
                           .name = cell_text(row, name),
                           .size_bytes = cell_as_u64(row, size).value_or(0),
                           .extra = optional_cell_text(row, extra)};
    // A row dropped here does not count towards `stop_at`.
    if (item.name.empty() && !keep_blank_names) continue;
    items.push_back(std::move(item));
  }
}

// Catches AppError only; any other exception ends the whole listing. nullopt stands for a failed
// statement, which differs from a result without rows.
std::optional<QueryResult> tolerated(LiveConnection& connection, std::string_view sql) {
  try {
    return monitor_query(connection, sql);
  } catch (const core::AppError&) {
    return std::nullopt;
  }
}

// Oracle's step: a rights refusal runs the fallback; any other failure, or
// a failing fallback, gives nothing.
std::optional<QueryResult> with_fallback(LiveConnection& connection, const StorageStep& step) {
  try {
    return monitor_query(connection, step.sql);
  } catch (const core::AppError& error) {
    if (!is_rights_refusal(connection.provider, error)) return std::nullopt;
  }
  return tolerated(connection, step.fallback);
}

// Each engine's storage items, by overload on its provider, at most `limit`
// where the engine's statement is not limited itself.
constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

// The provider parameter serves only to choose the overload. The limit goes unused because each
// statement caps its own rows and list_server_storage cuts the joined list.
void append_storage(const PostgresProvider&, LiveConnection& connection, std::uint32_t,
                    std::vector<ServerStorageItem>& items) {
  for (const StorageStep& step : kPostgresSteps) {
    if (const auto result = tolerated(connection, step.sql)) {
      append_items(items, step.scope, *result, true, std::nullopt, kUnlimited);
    }
  }
}

void append_storage(const MySqlProvider&, LiveConnection& connection, std::uint32_t,
                    std::vector<ServerStorageItem>& items) {
  for (const StorageStep& step : kMySqlSteps) {
    if (const auto result = tolerated(connection, step.sql)) {
      append_items(items, step.scope, *result, false, std::nullopt, kUnlimited);
    }
  }
}

void append_storage(const OracleProvider&, LiveConnection& connection, std::uint32_t,
                    std::vector<ServerStorageItem>& items) {
  for (const StorageStep& step : kOracleSteps) {
    if (const auto result = with_fallback(connection, step)) {
      // The tablespace step selects no extra column, so its items carry no extra text.
      const auto extra = step.scope == "segment" ? column_index(result->columns, "extra") : std::nullopt;
      append_items(items, step.scope, *result, false, extra, kUnlimited);
    }
  }
}

// The statement has no row cap, so the limit is passed on as `stop_at`. The query is not wrapped
// in tolerated, so a failure reaches the caller instead of looking like an empty list.
void append_storage(const SqlServerProvider&, LiveConnection& connection, std::uint32_t limit,
                    std::vector<ServerStorageItem>& items) {
  const QueryResult result = monitor_query(connection, kSqlServerFiles);
  // The file's type becomes the extra text; its path is used only when the result has no type_desc
  // column.
  std::optional<std::size_t> extra = column_index(result.columns, "type_desc");
  if (!extra) extra = column_index(result.columns, "physical_name");
  append_items(items, "file", result, false, extra, limit);
}

void append_storage(const SqliteProvider&, LiveConnection&, std::uint32_t, std::vector<ServerStorageItem>&) {
  refuse_sqlite_monitoring();
}

}  // namespace

std::vector<ServerStorageItem> list_server_storage(LiveConnection& connection, const DbServerListRequest& request) {
  const std::uint32_t limit = effective_limit(request.limit);
  std::vector<ServerStorageItem> items;
  // Every provider type in the variant needs an append_storage overload, or this call does not
  // compile.
  std::visit([&](const auto& engine) { append_storage(engine, connection, limit, items); }, connection.provider);
  // Needed because each step has its own cap: on PostgreSQL 20 databases and 50 tables make 70
  // items, and a limit of 30 keeps the 20 databases and the 10 largest tables.
  if (items.size() > limit) items.resize(limit);
  return items;
}

}  // namespace quorvel::db::monitoring
