/*
 * Answers questions about an Oracle database by filling SQL templates with names turned into
 * literals, running them against the ALL_ dictionary views and turning the rows into the program's
 * catalog types. Listings map one row to one entry, while the table details run five queries in
 * turn and merge several rows into one key or index, relying on the ORDER BY of each query for
 * column order. Object DDL goes another way, through DBMS_METADATA, after the caller's object type
 * has been reduced to a kind. Nothing is cached between calls.
 */
#include "db/oracle/oracle_catalog.hpp"

#include <cctype>
#include <set>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/model/catalog_gathering.hpp"
#include "db/model/table_types.hpp"
#include "db/oracle/oracle_values.hpp"

namespace quorvel::db::oracle {
namespace {

// A fixed list of account names is left out, so a schema missing from the listing may simply be
// named here.
constexpr std::string_view kSchemasSql =
    "SELECT username FROM all_users WHERE username NOT IN ('SYS','SYSTEM','OUTLN','DBSNMP','APPQOSSYS','MDSYS',"
    "'XDB','WMSYS','CTXSYS','OLAPSYS','ORDDATA','ORDSYS','ORDPLUGINS','SI_INFORMTN_SCHEMA','AUDSYS',"
    "'GSMADMIN_INTERNAL','OJVMSYS','DVSYS','LBACSYS','ANONYMOUS','GGSYS','GSMCATUSER','SYSBACKUP','SYSDG','SYSKM',"
    "'SYSRAC','XS$NULL') ORDER BY username";

// One argument fills both {0} places. ORDER BY 1 sorts the whole union by name, so tables and
// views come back mixed rather than one group after the other.
constexpr std::string_view kTablesSql =
    "SELECT table_name, 'BASE TABLE' AS table_type FROM all_tables WHERE owner = UPPER({0}) UNION ALL SELECT "
    "view_name, 'VIEW' AS table_type FROM all_views WHERE owner = UPPER({0}) ORDER BY 1";

// The type is compared as a whole, so a PACKAGE BODY row does not match and a package is listed
// once.
constexpr std::string_view kRoutinesSql =
    "SELECT object_name, object_type FROM all_objects WHERE owner = UPPER({0}) AND object_type IN "
    "('PROCEDURE','FUNCTION','PACKAGE') ORDER BY object_name";

// The type text is put together by the server: a VARCHAR2 of 50 characters reads VARCHAR2(50), a
// NUMBER with precision 10 and scale 2 reads NUMBER(10,2), with scale 0 NUMBER(10), and without a
// precision just NUMBER. The LEFT JOIN keeps columns outside the primary key, which get is_pk 'N'.
// The row reader takes values by place, so a change to the select list must be matched there.
constexpr std::string_view kColumnsSql =
    "SELECT c.column_name, c.data_type || CASE WHEN c.data_type IN ('VARCHAR2','CHAR','NVARCHAR2','NCHAR') THEN '(' "
    "|| c.char_length || ')' WHEN c.data_type = 'NUMBER' AND c.data_precision IS NOT NULL THEN '(' || "
    "c.data_precision || CASE WHEN c.data_scale IS NOT NULL AND c.data_scale > 0 THEN ',' || c.data_scale ELSE '' "
    "END || ')' ELSE '' END AS data_type, c.nullable, CASE WHEN pk.column_name IS NOT NULL THEN 'Y' ELSE 'N' END "
    "AS is_pk, CASE WHEN c.identity_column = 'YES' THEN 'Y' ELSE 'N' END AS is_identity FROM all_tab_columns c "
    "LEFT JOIN ( SELECT acc.column_name FROM all_constraints ac JOIN all_cons_columns acc ON ac.constraint_name = "
    "acc.constraint_name AND ac.owner = acc.owner WHERE ac.constraint_type = 'P' AND ac.owner = UPPER({0}) AND "
    "ac.table_name = UPPER({1}) ) pk ON c.column_name = pk.column_name WHERE c.owner = UPPER({0}) AND "
    "c.table_name = UPPER({1}) ORDER BY c.column_id";

// Ordering by position within a constraint matters: the reader appends columns as they arrive, and
// that becomes the key's column order.
constexpr std::string_view kKeysSql =
    "SELECT ac.constraint_name, ac.constraint_type, acc.column_name, acc.position FROM all_constraints ac JOIN "
    "all_cons_columns acc ON ac.constraint_name = acc.constraint_name AND ac.owner = acc.owner WHERE ac.owner = "
    "UPPER({0}) AND ac.table_name = UPPER({1}) AND ac.constraint_type IN ('P','U') ORDER BY ac.constraint_type, "
    "ac.constraint_name, acc.position";

// Joining on equal positions pairs each column with the one it refers to. Without that condition a
// key of two columns would give four rows, each column matched with both referenced ones.
constexpr std::string_view kForeignKeysSql =
    "SELECT ac.constraint_name, acc.column_name, acc.position, ac_r.owner AS ref_schema, ac_r.table_name AS "
    "ref_table, acc_r.column_name AS ref_column, ac.delete_rule, ac.status FROM all_constraints ac JOIN "
    "all_cons_columns acc ON ac.constraint_name = acc.constraint_name AND ac.owner = acc.owner JOIN "
    "all_constraints ac_r ON ac.r_constraint_name = ac_r.constraint_name AND ac.r_owner = ac_r.owner JOIN "
    "all_cons_columns acc_r ON ac_r.constraint_name = acc_r.constraint_name AND ac_r.owner = acc_r.owner AND "
    "acc.position = acc_r.position WHERE ac.constraint_type = 'R' AND ac.owner = UPPER({0}) AND ac.table_name = "
    "UPPER({1}) ORDER BY ac.constraint_name, acc.position";

// The index owner is part of the join because two owners may have indexes of the same name.
constexpr std::string_view kIndexesSql =
    "SELECT ai.index_name, ai.uniqueness, aic.column_name, aic.column_position FROM all_indexes ai JOIN "
    "all_ind_columns aic ON ai.index_name = aic.index_name AND ai.owner = aic.index_owner WHERE ai.owner = "
    "UPPER({0}) AND ai.table_name = UPPER({1}) ORDER BY ai.index_name, aic.column_position";

// The LEFT JOIN keeps columns that are not identities; their generation_type is NULL.
constexpr std::string_view kColumnExtrasSql =
    "SELECT c.column_name, c.data_default, i.generation_type FROM all_tab_columns c LEFT JOIN all_tab_identity_cols "
    "i ON i.owner = c.owner AND i.table_name = c.table_name AND i.column_name = c.column_name WHERE c.owner = "
    "UPPER({0}) AND c.table_name = UPPER({1})";

constexpr std::string_view kCommentSql =
    "SELECT comments FROM all_tab_comments WHERE owner = UPPER({0}) AND table_name = UPPER({1})";

// The places are filled in order with kind, name and schema. DBMS_LOB.SUBSTR takes the length
// before the start, so this reads from character 1. Unlike the dictionary queries, the names are
// not put through UPPER and have to match the stored spelling.
constexpr std::string_view kDdlSql =
    "SELECT DBMS_LOB.SUBSTR(DBMS_METADATA.GET_DDL({}, {}, {}), 32767, 1) FROM DUAL";

// A dictionary query's rows, every one of them: a large owner has more
// tables, columns or routines than a user query's row cap.
std::vector<std::vector<OracleValue>> catalog_rows(const OracleHandle& handle, std::string_view sql,
                                                   const core::CancelToken& cancel) {
  return oracle_query_rows(handle, sql, cancel, kEveryOracleRow).rows;
}

// The quotes come from oracle_literal, so a template writes bare {0} for the owner and {1} for the
// table; quotes around a placeholder would break the statement. Arguments may be used several
// times, as kColumnsSql does.
std::string with_names(std::string_view templ, std::string_view owner, std::string_view table) {
  return fmt::format(fmt::runtime(templ), oracle_literal(owner), oracle_literal(table));
}

}  // namespace

// O'Brien becomes 'O''Brien', which Oracle reads back as the original name. Other characters,
// backslashes included, pass through unchanged.
std::string oracle_literal(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::vector<std::string> oracle_list_schemas(const OracleHandle& handle, const core::CancelToken& cancel) {
  std::vector<std::string> schemas;
  for (const auto& row : catalog_rows(handle, kSchemasSql, cancel)) {
    auto name = oracle_text(row, 0);
    if (name && !name->empty()) schemas.push_back(std::move(*name));
  }
  return schemas;
}

std::vector<TableInfo> oracle_list_tables(const OracleHandle& handle, std::string_view owner,
                                          const core::CancelToken& cancel) {
  // Shared by the table query and the routine query, which both need only the owner.
  std::string literal = oracle_literal(owner);
  std::vector<TableInfo> tables;
  for (const auto& row : catalog_rows(handle, fmt::format(fmt::runtime(kTablesSql), literal), cancel))
    if (auto info = oracle_table_info_from_row(owner, row)) tables.push_back(std::move(*info));
  try {
    // The rows are fetched in full before the first one is added, so a failing query leaves the
    // tables and views without a partial set of routines.
    for (const auto& row : catalog_rows(handle, fmt::format(fmt::runtime(kRoutinesSql), literal), cancel)) {
      auto name = oracle_text(row, 0);
      if (!name) continue;
      // The schema keeps the spelling the caller gave, even though the query compared it in upper
      // case.
      tables.push_back(TableInfo{.name = std::move(*name),
                                 .schema = std::string(owner),
                                 .table_type = oracle_text(row, 1).value_or("FUNCTION")});
    }
  } catch (const core::AppError&) {
    // Routines only add to the listing; the tables and views still answer,
    // unless the reader was cancelled.
    if (cancel.is_cancelled()) throw;
  }
  return tables;
}

std::vector<ColumnInfo> oracle_list_columns(const OracleHandle& handle, std::string_view owner,
                                            std::string_view table, const core::CancelToken& cancel) {
  std::vector<ColumnInfo> columns;
  for (const auto& row : catalog_rows(handle, with_names(kColumnsSql, owner, table), cancel))
    if (auto info = oracle_column_info_from_row(row)) columns.push_back(std::move(*info));
  return columns;
}

std::map<std::string, OracleColumnExtras> oracle_column_extras(const OracleHandle& handle, std::string_view owner,
                                                               std::string_view table,
                                                               const core::CancelToken& cancel) {
  std::map<std::string, OracleColumnExtras> extras;
  // Values are read by place: 0 is the column name, 1 the default, 2 the generation type.
  for (const auto& row : catalog_rows(handle, with_names(kColumnExtrasSql, owner, table), cancel)) {
    std::optional<std::string> name = oracle_text(row, 0);
    if (!name) continue;
    std::optional<std::string> default_value = oracle_text(row, 1);
    // DATA_DEFAULT keeps the blanks and line break typed after the default.
    while (default_value && !default_value->empty() && std::isspace(static_cast<unsigned char>(default_value->back())))
      default_value->pop_back();
    // A default of nothing but white space ends up empty and counts as no default, the same as
    // NULL.
    if (default_value && default_value->empty()) default_value.reset();
    // An identity that is BY DEFAULT and a column without identity both give false; only the exact
    // text ALWAYS gives true.
    extras[*name] = OracleColumnExtras{.default_value = std::move(default_value),
                                       .identity_always = oracle_text(row, 2).value_or("") == "ALWAYS"};
  }
  return extras;
}

// Rows are first collected by constraint or index name in a TableGathering, then built into the
// structure at the end. A failure in the column, key, foreign key or index query ends the call;
// only the comment query may fail quietly.
TableStructure oracle_table_details(const OracleHandle& handle, std::string_view owner, std::string_view table,
                                    const core::CancelToken& cancel) {
  TableGathering gathered;
  gathered.columns = oracle_list_columns(handle, owner, table, cancel);

  for (const auto& row : catalog_rows(handle, with_names(kKeysSql, owner, table), cancel)) {
    std::string name = oracle_text(row, 0).value_or("");
    std::string type = oracle_text(row, 1).value_or("U");
    std::string column = oracle_text(row, 2).value_or("");
    if (name.empty() || column.empty()) continue;
    // The rows of a composite key share one entry: ORDER_ID at position 1 and LINE_NO at position
    // 2 become the list ORDER_ID, LINE_NO. The type is part of the map key and keeps 'P' apart
    // from 'U'.
    gathered.keys[{name, type}].push_back(column);
  }

  for (const auto& row : catalog_rows(handle, with_names(kForeignKeysSql, owner, table), cancel)) {
    auto name = oracle_text(row, 0);
    if (!name || name->empty()) continue;
    // Each row of a composite foreign key repeats the target table and delete rule; the returned
    // reference lets the columns of those rows gather in one entry.
    ForeignKeyInfo& key = gathered.foreign_key(
        *name, ForeignKeyInfo{.referenced_schema = oracle_text(row, 3).value_or(std::string(owner)),
                              .referenced_table = oracle_text(row, 4).value_or(""),
                              .on_delete = oracle_text(row, 6)});
    append_unique(key.columns, oracle_text(row, 1).value_or(""));
    append_unique(key.referenced_columns, oracle_text(row, 5).value_or(""));
  }
  std::set<std::string> foreign_key_names;
  // Filled once the foreign keys are complete and before the indexes are turned out, which need
  // the full set. The names are in lower case, so a lookup has to lower-case its own name the same
  // way.
  for (const auto& [name, key] : gathered.foreign_keys) foreign_key_names.insert(core::unicode_lower(name));

  for (const auto& row : catalog_rows(handle, with_names(kIndexesSql, owner, table), cancel)) {
    auto name = oracle_text(row, 0);
    if (!name || name->empty()) continue;
    auto uniqueness = oracle_text(row, 1);
    IndexInfo& index = gathered.index(*name);
    // The whole word is compared, so NONUNIQUE and a missing value both give false. Repeating this
    // for each column row is harmless, since the value belongs to the index.
    index.is_unique = uniqueness && core::ascii_upper(*uniqueness) == "UNIQUE";
    std::string column = oracle_text(row, 2).value_or("");
    if (!column.empty() && std::find(index.columns.begin(), index.columns.end(), column) == index.columns.end()) {
      index.columns.push_back(column);
      // Grows together with columns, so both lists stay equally long and an entry in one belongs
      // to the same place in the other.
      index.column_lengths.push_back(std::nullopt);
    }
  }

  try {
    auto rows = catalog_rows(handle, with_names(kCommentSql, owner, table), cancel);
    // No row, a NULL and an empty text all leave the comment unset.
    if (!rows.empty()) {
      auto comment = oracle_text(rows.front(), 0);
      if (comment && !comment->empty()) gathered.comment = std::move(comment);
    }
  } catch (const core::AppError&) {
    // A missing comment is not worth failing the structure for; a cancel is.
    if (cancel.is_cancelled()) throw;
  }
  TableStructure structure = gathered.build(false);
  // The index list from build is replaced by the one made below. That loop reads gathered.indexes
  // after build has run, so build must leave them in place.
  structure.indexes.clear();
  auto position = gathered.indexes.cbegin();
  // The position carries over from call to call, and the loop ends at the first empty result.
  while (auto index = next_oracle_index_info(position, gathered.indexes.cend(), foreign_key_names))
    structure.indexes.push_back(std::move(*index));
  return structure;
}

// The checks run from the specific kinds down to TABLE, which also takes types that nothing above
// recognises; no type is refused here.
std::string oracle_ddl_kind(std::string_view object_type) {
  if (is_routine_type(object_type)) return std::string(routine_keyword(object_type).value_or("FUNCTION"));
  if (is_view_type(object_type)) return "VIEW";
  // Packages have DDL of their own; asking for a TABLE of that name finds
  // nothing or, worse, a table that shares the name.
  if (core::ascii_upper(core::trim_unicode_white_space(object_type)) == "PACKAGE") return "PACKAGE";
  return "TABLE";
}

std::string oracle_object_ddl(const OracleHandle& handle, std::string_view schema, std::string_view name,
                              std::string_view object_type, const core::CancelToken& cancel) {
  std::string kind = oracle_ddl_kind(object_type);
  // No row limit is passed, unlike in the dictionary reads: selecting from DUAL gives at most one
  // row.
  auto rows = oracle_query_rows(
      handle, fmt::format(fmt::runtime(kDdlSql), oracle_literal(kind), oracle_literal(name), oracle_literal(schema)),
      cancel);
  std::optional<std::string> text;
  if (!rows.rows.empty()) text = oracle_text(rows.rows.front(), 0);
  // An empty result and a NULL text end in the same error.
  if (!text) throw core::AppError::query(fmt::format("Could not read CREATE {} statement", kind));
  return std::move(*text);
}

}  // namespace quorvel::db::oracle
