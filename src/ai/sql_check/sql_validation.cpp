/*
 * Checks SQL text against the stored schema index and gathers the findings as plain sentences. The
 * text is trimmed and parsed, then the statements are walked into one shared collector of tables,
 * aliases, columns and joins. One resolver turns written table names into index keys, and the name
 * map built with it must exist before the column and join checks, which look relations up there.
 * The checks append to the same error list, so their call order is the order of the findings.
 */
#include "ai/sql_check/sql_validation.hpp"

#include <fmt/format.h>

#include "ai/sql_check/sql_name_walk.hpp"
#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/engine_reading.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/relation_graph.hpp"
#include "sql_parse/sql_parse_error.hpp"
#include "sql_parse/sql_parser.hpp"

namespace quorvel::ai {
namespace {

using core::equals_ignoring_ascii_case;

// Written table names to index keys, each name resolved once per
// validation.
class TableKeyResolver {
 public:
  explicit TableKeyResolver(const schema_index::SchemaRagIndex& index) : index_(index) {}

  // The exact key; else the first entry, in the index's key order, whose
  // table name equals `name` ignoring ASCII case, or whose schema equals
  // the part before the first "." exactly and whose name the rest ignoring
  // ASCII case; else `name` itself. Taking the first in key order (the
  // smallest key in byte order) gives the same answer in every run for a
  // name found in several schemas.
  const std::string& resolve_table_key(const std::string& name) {
    // Returning a reference into the map is sound because unordered_map elements stay in place
    // when later names are added; check_columns keeps a pointer to one.
    if (const auto cached = resolved_.find(name); cached != resolved_.end()) return cached->second;
    return resolved_.emplace(name, look_up(name)).first->second;
  }

 private:
  std::string look_up(const std::string& name) const {
    // An exact key wins before the scan, so a name that also matches an earlier entry ignoring
    // case still resolves to itself.
    if (schema_index::index_has_table(index_.tables, name)) return name;
    const auto qualified = schema_index::split_qualified_name(name);
    for (const auto& [key, entry] : index_.tables) {
      if (equals_ignoring_ascii_case(name, entry.name)) return key;
      // With "sales.Orders" the schema must be exactly "sales", while "orders" and "ORDERS" both
      // match the rest.
      if (qualified && qualified->first == entry.schema && equals_ignoring_ascii_case(qualified->second, entry.name)) {
        return key;
      }
    }
    // An unmatched name comes back unchanged; as it is no index key, check_tables then reports it
    // as missing.
    return name;
  }

  // Held by reference, so the index must outlive the resolver.
  const schema_index::SchemaRagIndex& index_;
  std::unordered_map<std::string, std::string> resolved_{};
};

// Maps each way a query may call a relation to its index key. For "public.Orders o" with the key
// "public.orders", the entries "o", "public.Orders" and "Orders" all lead to "public.orders".
// Assignments overwrite, so when two tables share a last segment, the one written last owns the
// short name.
ResolvedNames build_resolved_names(const SqlNameCollector& collector, TableKeyResolver& resolver) {
  ResolvedNames resolved;
  for (const auto& [name, stands_for] : collector.relation_names.entries) {
    // An alias of a CTE leads to the CTE's own name without an index lookup, which could otherwise
    // hit a real table of the same name.
    if (is_cte_name(collector, stands_for)) {
      resolved[name] = stands_for;
      continue;
    }
    const std::string key = resolver.resolve_table_key(stands_for);
    resolved[name] = key;
    resolved[stands_for] = key;
    resolved[last_name_segment(stands_for)] = key;
  }
  for (const std::string& table : collector.table_names.names) {
    const std::string key = resolver.resolve_table_key(table);
    resolved[table] = key;
    resolved[last_name_segment(table)] = key;
  }
  return resolved;
}

void check_tables(const SqlNameCollector& collector, const schema_index::SchemaRagIndex& index,
                  TableKeyResolver& resolver, std::vector<std::string>& errors) {
  for (const std::string& table : collector.table_names.names) {
    // A CTE exists only in the query, so looking it up would give a false finding. A dotted name
    // is never taken for a CTE and is still checked.
    if (is_cte_name(collector, table)) continue;
    if (!schema_index::index_has_table(index.tables, resolver.resolve_table_key(table))) {
      // The message quotes the name as written in the SQL, not the key it resolved to.
      errors.push_back(fmt::format("Table '{}' does not exist in schema", table));
    }
  }
}

// Reports a column only when its table can be told and is in the index; a reference that stays
// ambiguous gives no finding.
void check_columns(const SqlNameCollector& collector, const ResolvedNames& resolved,
                   const schema_index::SchemaRagIndex& index, TableKeyResolver& resolver,
                   std::vector<std::string>& errors) {
  // With exactly one table in the whole text, a reference that names no
  // known relation belongs to it.
  auto single_table = [&]() -> const std::string* {
    if (collector.table_names.names.size() != 1) return nullptr;
    return &resolver.resolve_table_key(collector.table_names.names.front());
  };
  for (const ColumnRef& ref : collector.column_refs) {
    const std::string* key = nullptr;
    if (!ref.qualifier) {
      // A bare name such as "total" in ORDER BY may mean a select alias, so it is skipped even if
      // a table column was intended.
      if (collector.select_aliases.contains(core::ascii_lower(ref.column))) continue;
      key = single_table();
    } else if (const auto found = resolved.find(*ref.qualifier); found != resolved.end()) {
      key = &found->second;
    } else {
      key = single_table();
    }
    // With two tables, "SELECT id FROM a, b" does not tell whose "id" it is, so nothing is
    // claimed.
    if (key == nullptr) continue;
    const auto entry = index.tables.find(*key);
    // The key can be a CTE, a derived table or a missing table; the last already has its finding
    // from check_tables.
    if (entry == index.tables.end()) continue;
    bool known = false;
    for (const db::ColumnInfo& column : entry->second.columns) {
      if (equals_ignoring_ascii_case(column.name, ref.column)) {
        known = true;
        break;
      }
    }
    if (!known) errors.push_back(fmt::format("Column '{}' does not exist in table '{}'", ref.column, *key));
  }
}

}  // namespace

sql_parse::SqlDialect dialect_for_engine_type(std::string_view db_type) {
  return sql_parse::parser_dialect(db::db_type_dialect(db_type).value_or(sql_lex::Dialect::kPostgres));
}

ValidateSqlResult validate_sql_against_index(const schema_index::SchemaRagIndex& index, std::string_view sql,
                                             std::string_view db_type) {
  const std::string_view text = core::trim_unicode_white_space(sql);
  if (text.empty()) return ValidateSqlResult{true, {}};
  std::vector<sql_parse::Statement> statements;
  try {
    statements = sql_parse::parse_sql(text, dialect_for_engine_type(db_type));
  } catch (const sql_parse::SqlParseError& error) {
    return ValidateSqlResult{false, {fmt::format("SQL parse error: {}", error.what())}};
  }
  SqlNameCollector collector;
  // Names from all statements mix here: an alias or CTE of one statement also counts in the
  // others, and the single-table rule looks at the whole text.
  for (const sql_parse::Statement& statement : statements) walk_statement(collector, statement);
  TableKeyResolver resolver(index);
  // Runs first and fills the resolver's cache, so the table check reuses these lookups instead of
  // scanning the index again.
  const ResolvedNames resolved = build_resolved_names(collector, resolver);
  ValidateSqlResult result;
  check_tables(collector, index, resolver, result.errors);
  check_columns(collector, resolved, index, resolver, result.errors);
  check_joins(collector.join_records, resolved, index, result.errors);
  result.valid = result.errors.empty();
  return result;
}

ValidateSqlResult validate_sql_task(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                    const ValidateSqlRequest& request) {
  const schema_index::SharedIndex index = schema_index::load_schema_index(state, profile_dir, request.connection_id);
  // A missing index is thrown rather than returned as a finding, so an invalid result always
  // speaks about the SQL itself.
  if (!index) throw core::AppError::store("Schema RAG index not found");
  return validate_sql_against_index(*index, request.sql, request.db_type);
}

}  // namespace quorvel::ai
