/*
 * Reads the SQL Server system catalog and turns its rows into the program's schema, table, column,
 * key and index values, or into the text that creates an object. Each reader fills a fixed query
 * with names quoted by sqlserver_literal, sends it through sqlserver_query_rows and picks cells
 * from the rows by position, so the order of a SELECT list and the cell numbers in its reader must
 * change together. The readers share no state beyond the handle and cancel token passed in, and
 * each query runs under its own time-out. Grouping of multi-column keys and indexes relies on the
 * ORDER BY of the queries.
 */
#include "db/sqlserver/sqlserver_catalog.hpp"

#include <map>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/model/catalog_gathering.hpp"
#include "db/model/table_types.hpp"
#include "db/sqlserver/sqlserver_values.hpp"

namespace quorvel::db::sqlserver {
namespace {

// The type text of a column as the server spells it: lengths for the
// string types (characters for the national ones), precision and scale for
// decimals, the scale for the fractional time types. Shared by the column
// listing and the assembled CREATE TABLE.
constexpr std::string_view kColumnListSql =
    "SELECT c.name, CASE WHEN ty.name IN ('varchar', 'char', 'varbinary', 'binary') THEN ty.name + '(' + CASE WHEN "
    "c.max_length = -1 THEN 'max' ELSE CAST(c.max_length AS varchar(10)) END + ')' WHEN ty.name IN ('nvarchar', "
    "'nchar') THEN ty.name + '(' + CASE WHEN c.max_length = -1 THEN 'max' ELSE CAST(c.max_length / 2 AS "
    "varchar(10)) END + ')' WHEN ty.name IN ('decimal', 'numeric') THEN ty.name + '(' + CAST(c.precision AS "
    "varchar(10)) + ',' + CAST(c.scale AS varchar(10)) + ')' WHEN ty.name IN ('datetime2', 'datetimeoffset', "
    "'time') THEN ty.name + '(' + CAST(c.scale AS varchar(10)) + ')' ELSE ty.name END AS data_type, "
    "c.is_nullable, dc.definition AS default_value, CASE WHEN pk.column_id IS NOT NULL THEN 1 ELSE 0 END AS "
    "is_pk, c.is_identity AS is_auto FROM sys.columns c INNER JOIN sys.types ty ON c.user_type_id = "
    "ty.user_type_id INNER JOIN sys.objects o ON c.object_id = o.object_id INNER JOIN sys.schemas s ON "
    "o.schema_id = s.schema_id LEFT JOIN sys.default_constraints dc ON c.default_object_id = dc.object_id LEFT "
    "JOIN ( SELECT ic.object_id, ic.column_id FROM sys.indexes i INNER JOIN sys.index_columns ic ON i.object_id "
    "= ic.object_id AND i.index_id = ic.index_id WHERE i.is_primary_key = 1 ) pk ON c.object_id = pk.object_id "
    "AND c.column_id = pk.column_id WHERE s.name = {} AND o.name = {} AND o.type IN ('U', 'V') ORDER BY "
    "c.column_id";

// Gives one row per key column, so a key over two columns comes back as two rows with the same
// name and type. The key_ordinal at the end of the ORDER BY is what keeps the columns in key
// order; the reader appends them as they arrive and never looks at the ordinal itself.
constexpr std::string_view kKeysSql =
    "SELECT i.name, CASE WHEN i.is_primary_key = 1 THEN 'PRIMARY KEY' ELSE 'UNIQUE' END AS key_type, c.name AS "
    "column_name, ic.key_ordinal FROM sys.indexes i INNER JOIN sys.index_columns ic ON i.object_id = "
    "ic.object_id AND i.index_id = ic.index_id INNER JOIN sys.columns c ON ic.object_id = c.object_id AND "
    "ic.column_id = c.column_id INNER JOIN sys.tables t ON i.object_id = t.object_id INNER JOIN sys.schemas s ON "
    "t.schema_id = s.schema_id WHERE s.name = {} AND t.name = {} AND (i.is_primary_key = 1 OR "
    "i.is_unique_constraint = 1) ORDER BY key_type, i.name, ic.key_ordinal";

// Gives one row per column pair of a foreign key. Both the referencing and the referenced column
// come from the same foreign_key_columns row, and constraint_column_id orders the pairs, so the
// two column lists built from them line up. The placeholders filter on the referencing table (pt,
// ps), not on the referenced one.
constexpr std::string_view kForeignKeysSql =
    "SELECT fk.name, cp.name AS column_name, fkc.constraint_column_id, rs.name AS ref_schema, rt.name AS "
    "ref_table, cr.name AS ref_column, fk.delete_referential_action_desc, fk.update_referential_action_desc FROM "
    "sys.foreign_keys fk INNER JOIN sys.foreign_key_columns fkc ON fk.object_id = fkc.constraint_object_id INNER "
    "JOIN sys.columns cp ON fkc.parent_object_id = cp.object_id AND fkc.parent_column_id = cp.column_id INNER "
    "JOIN sys.columns cr ON fkc.referenced_object_id = cr.object_id AND fkc.referenced_column_id = cr.column_id "
    "INNER JOIN sys.tables rt ON fkc.referenced_object_id = rt.object_id INNER JOIN sys.schemas rs ON "
    "rt.schema_id = rs.schema_id INNER JOIN sys.tables pt ON fkc.parent_object_id = pt.object_id INNER JOIN "
    "sys.schemas ps ON pt.schema_id = ps.schema_id WHERE ps.name = {} AND pt.name = {} ORDER BY fk.name, "
    "fkc.constraint_column_id";

// Indexes behind a primary key or unique constraint are left out because kKeysSql already reports
// them. The test i.type > 0 drops the heap entry, which a table without a clustered index has in
// sys.indexes and which carries no name.
constexpr std::string_view kIndexesSql =
    "SELECT i.name, i.is_unique, c.name AS column_name, ic.key_ordinal FROM sys.indexes i INNER JOIN "
    "sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = ic.index_id INNER JOIN sys.columns c ON "
    "ic.object_id = c.object_id AND ic.column_id = c.column_id INNER JOIN sys.tables t ON i.object_id = "
    "t.object_id INNER JOIN sys.schemas s ON t.schema_id = s.schema_id WHERE s.name = {} AND t.name = {} AND "
    "i.is_primary_key = 0 AND i.is_unique_constraint = 0 AND i.type > 0 ORDER BY i.name, ic.key_ordinal";

// The catalog holds seed and increment as sql_variant, so both are cast to text. Forty characters
// are enough for the 38 digits and sign of the largest decimal identity, which would not fit a
// 64-bit integer.
constexpr std::string_view kIdentitySeedsSql =
    "SELECT c.name, CAST(c.seed_value AS varchar(40)) AS seed, CAST(c.increment_value AS varchar(40)) AS increment "
    "FROM sys.identity_columns c INNER JOIN sys.objects o ON c.object_id = o.object_id INNER JOIN sys.schemas s ON "
    "o.schema_id = s.schema_id WHERE s.name = {} AND o.name = {}";

// A description of a column is stored under the same property name with the column's number as
// minor_id; minor_id = 0 keeps only the one on the table itself.
constexpr std::string_view kCommentSql =
    "SELECT CAST(ep.value AS nvarchar(max)) FROM sys.extended_properties ep INNER JOIN sys.tables t ON "
    "ep.major_id = t.object_id INNER JOIN sys.schemas s ON t.schema_id = s.schema_id WHERE ep.name = "
    "N'MS_Description' AND ep.minor_id = 0 AND s.name = {} AND t.name = {}";

// FOR XML PATH('') joins the column lines into one string, and TYPE with .value() turns XML
// escapes back into plain characters, so a default containing < does not come out as &lt;. Each
// line starts with CHAR(10), and STUFF removes the first of them. Lengths of national strings are
// stored in bytes: nvarchar(50) has max_length 100, halved to 50, while -1 means max. If the name
// belongs to a view, the stored module text is returned instead.
constexpr std::string_view kCreateTableSql =
    "SELECT CASE WHEN o.type = 'U' THEN ( SELECT 'CREATE TABLE ' + QUOTENAME(s.name) + '.' + QUOTENAME(o.name) + "
    "' (' + CHAR(10) + STUFF(( SELECT CHAR(10) + '  ' + QUOTENAME(c.name) + ' ' + CASE WHEN ty.name IN "
    "('varchar','char','varbinary','binary') THEN ty.name + '(' + CASE WHEN c.max_length = -1 THEN 'max' ELSE "
    "CAST(c.max_length AS varchar(10)) END + ')' WHEN ty.name IN ('nvarchar','nchar') THEN ty.name + '(' + CASE "
    "WHEN c.max_length = -1 THEN 'max' ELSE CAST(c.max_length / 2 AS varchar(10)) END + ')' WHEN ty.name IN "
    "('decimal','numeric') THEN ty.name + '(' + CAST(c.precision AS varchar(10)) + ',' + CAST(c.scale AS "
    "varchar(10)) + ')' WHEN ty.name IN ('datetime2','datetimeoffset','time') THEN ty.name + '(' + CAST(c.scale "
    "AS varchar(10)) + ')' ELSE ty.name END + CASE WHEN c.is_identity = 1 THEN ' IDENTITY(' + "
    "CAST(IDENT_SEED(o.object_id) AS varchar(20)) + ',' + CAST(IDENT_INCR(o.object_id) AS varchar(20)) + ')' "
    "ELSE '' END + CASE WHEN c.is_nullable = 0 THEN ' NOT NULL' ELSE ' NULL' END + ISNULL(' DEFAULT ' + "
    "dc.definition, '') + ',' FROM sys.columns c INNER JOIN sys.types ty ON c.user_type_id = ty.user_type_id "
    "LEFT JOIN sys.default_constraints dc ON c.default_object_id = dc.object_id WHERE c.object_id = o.object_id "
    "ORDER BY c.column_id FOR XML PATH(''), TYPE).value('.', 'nvarchar(max)'), 1, 1, '') + CHAR(10) + ');' ) "
    "ELSE m.definition END AS ddl FROM sys.objects o INNER JOIN sys.schemas s ON o.schema_id = s.schema_id LEFT "
    "JOIN sys.sql_modules m ON o.object_id = m.object_id WHERE s.name = {} AND o.name = {} AND o.type IN ('U', "
    "'V')";

// The third placeholder takes a list of already quoted type codes, such as 'FN', 'IF'. An object
// of another type gives no row, so asking for a procedure by a function's name ends in the
// caller's error rather than in the function's text.
constexpr std::string_view kModuleSql =
    "SELECT COALESCE(m.definition, OBJECT_DEFINITION(o.object_id)) AS ddl FROM sys.objects o INNER JOIN "
    "sys.schemas s ON o.schema_id = s.schema_id LEFT JOIN sys.sql_modules m ON o.object_id = m.object_id WHERE "
    "s.name = {} AND o.name = {} AND o.type IN ({})";

// Fills the first {} with the schema and the second with the object name, so a template passed
// here must have its placeholders in that order and no other braces. fmt::runtime is needed
// because the template is a parameter and cannot be checked at compile time. Inserted text is not
// scanned again, so braces inside a name stay as they are.
std::string with_names(std::string_view templ, std::string_view schema, std::string_view name) {
  return fmt::format(fmt::runtime(templ), sqlserver_literal(schema), sqlserver_literal(name));
}

// The type column of sys.objects is char(2), so one-letter codes arrive padded: "P " has to become
// "P" before it is compared.
std::string trim_trailing_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reads the first cell of the first row, for queries that answer with a single value. No row at
// all gives nullopt, which callers treat like an absent value.
std::optional<std::string> first_text(const RowSet& set) {
  if (set.rows.empty()) return std::nullopt;
  return json_cell_text(set.rows.front(), 0);
}

}  // namespace

// Builds the literal byte by byte, so O'Brien becomes N'O''Brien'. Going by bytes works for UTF-8
// because the quote's byte never occurs inside a multi-byte character. The N prefix keeps
// characters outside the database's code page from being replaced. The result includes its own
// quotes, so templates must not put quotes around a placeholder.
std::string sqlserver_literal(std::string_view name) {
  std::string out = "N'";
  for (char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// Asks the server rather than trusting the handle, and falls back to the handle's database only
// when the answer is absent or empty. A failing query still throws.
std::optional<std::string> sqlserver_current_database(const SqlServerHandle& handle,
                                                      const core::CancelToken& cancel) {
  RowSet set = sqlserver_query_rows(handle, "SELECT DB_NAME() AS db", cancel);
  auto name = first_text(set);
  if (name && !name->empty()) return name;
  return handle.database;
}

std::vector<std::string> sqlserver_list_schemas(const SqlServerHandle& handle, const core::CancelToken& cancel) {
  RowSet set = sqlserver_query_rows(handle, "SELECT name FROM sys.schemas ORDER BY name", cancel);
  std::vector<std::string> schemas;
  for (const auto& row : set.rows) {
    auto name = json_cell_text(row, 0);
    // System schemas are filtered here and not in the query; the rest keep the server's name
    // order.
    if (name && !is_sqlserver_system_schema(*name)) schemas.push_back(std::move(*name));
  }
  return schemas;
}

std::vector<TableInfo> sqlserver_list_tables(const SqlServerHandle& handle, std::string_view schema,
                                             const core::CancelToken& cancel) {
  std::string literal = sqlserver_literal(schema);
  // The schema literal is used twice through {0}, once per half of the union. ORDER BY 1 sorts the
  // combined result, so tables and views come back mixed by name. This query stands outside the
  // try block, so its failure reaches the caller.
  RowSet set = sqlserver_query_rows(
      handle,
      fmt::format("SELECT t.name, 'BASE TABLE' AS table_type FROM sys.tables t INNER JOIN sys.schemas s ON "
                  "t.schema_id = s.schema_id WHERE s.name = {0} UNION ALL SELECT v.name, 'VIEW' AS table_type "
                  "FROM sys.views v INNER JOIN sys.schemas s ON v.schema_id = s.schema_id WHERE s.name = {0} "
                  "ORDER BY 1",
                  literal),
      cancel);
  std::vector<TableInfo> tables;
  for (const auto& row : set.rows)
    if (auto info = sqlserver_table_info_from_row(schema, row)) tables.push_back(std::move(*info));
  try {
    RowSet routines = sqlserver_query_rows(
        handle,
        fmt::format("SELECT o.name, o.type FROM sys.objects o INNER JOIN sys.schemas s ON o.schema_id = "
                    "s.schema_id WHERE s.name = {} AND o.type IN ('P', 'FN', 'IF', 'TF', 'FS', 'FT') ORDER BY "
                    "o.name",
                    literal),
        cancel);
    for (const auto& row : routines.rows) {
      auto name = json_cell_text(row, 0);
      if (!name) continue;
      auto code = json_cell_text(row, 1);
      // P is the only procedure code the query asks for; the others, and a row without a code, are
      // listed as functions.
      bool procedure = code && core::ascii_upper(trim_trailing_blanks(*code)) == "P";
      tables.push_back(TableInfo{.name = std::move(*name),
                                 .schema = std::string(schema),
                                 .table_type = procedure ? "PROCEDURE" : "FUNCTION"});
    }
  } catch (const core::AppError&) {
    // Routines only add to the listing; the tables and views still answer.
  }
  return tables;
}

// Also supplies the columns of sqlserver_table_details. The query accepts views as well as tables,
// and an unknown name gives an empty list, not an error.
std::vector<ColumnInfo> sqlserver_list_columns(const SqlServerHandle& handle, std::string_view schema,
                                               std::string_view table, const core::CancelToken& cancel) {
  RowSet set = sqlserver_query_rows(handle, with_names(kColumnListSql, schema, table), cancel);
  std::vector<ColumnInfo> columns;
  for (const auto& row : set.rows)
    if (auto info = sqlserver_column_info_from_row(row)) columns.push_back(std::move(*info));
  return columns;
}

std::map<std::string, IdentitySeed> sqlserver_identity_seeds(const SqlServerHandle& handle, std::string_view schema,
                                                             std::string_view table, const core::CancelToken& cancel) {
  std::map<std::string, IdentitySeed> seeds;
  // The loop may name .rows directly on the returned RowSet, because binding to a data member
  // keeps the whole temporary alive. An accessor function returning a reference would not do so,
  // and the rows would be gone before the first pass.
  for (const auto& row : sqlserver_query_rows(handle, with_names(kIdentitySeedsSql, schema, table), cancel).rows) {
    std::optional<std::string> name = json_cell_text(row, 0);
    if (!name) continue;
    // A value that cannot be read falls back to 1, the server's own default for both numbers. A
    // table without an identity column leaves the map empty.
    seeds[*name] = IdentitySeed{.seed = json_cell_text(row, 1).value_or("1"),
                                .increment = json_cell_text(row, 2).value_or("1")};
  }
  return seeds;
}

// Collects the parts with five separate queries, each starting its own time-out, so the call as a
// whole can take longer than the handle's time-out and a schema change in between can show in some
// parts only. Failures of the column, key, foreign key and index queries reach the caller.
TableStructure sqlserver_table_details(const SqlServerHandle& handle, std::string_view schema,
                                       std::string_view table, const core::CancelToken& cancel) {
  TableGathering gathered;
  gathered.columns = sqlserver_list_columns(handle, schema, table, cancel);

  for (const auto& row : sqlserver_query_rows(handle, with_names(kKeysSql, schema, table), cancel).rows) {
    std::string name = json_cell_text(row, 0).value_or("");
    std::string type = json_cell_text(row, 1).value_or("UNIQUE");
    std::string column = json_cell_text(row, 2).value_or("");
    if (name.empty() || column.empty()) continue;
    // Name and type together identify a key. Rows (PK_lines, order_id) and (PK_lines, line_no)
    // both land under {PK_lines, PRIMARY KEY}, giving the columns order_id, line_no.
    gathered.keys[{name, type}].push_back(column);
  }

  for (const auto& row : sqlserver_query_rows(handle, with_names(kForeignKeysSql, schema, table), cancel).rows) {
    auto name = json_cell_text(row, 0);
    if (!name || name->empty()) continue;
    // Every row of one foreign key repeats the same referenced table and actions, so only the
    // column pair appended below differs from row to row.
    ForeignKeyInfo& key = gathered.foreign_key(
        *name, ForeignKeyInfo{.referenced_schema = json_cell_text(row, 3).value_or(std::string(schema)),
                              .referenced_table = json_cell_text(row, 4).value_or(""),
                              .on_delete = json_cell_text(row, 6),
                              .on_update = json_cell_text(row, 7)});
    append_unique(key.columns, json_cell_text(row, 1).value_or(""));
    append_unique(key.referenced_columns, json_cell_text(row, 5).value_or(""));
  }

  for (const auto& row : sqlserver_query_rows(handle, with_names(kIndexesSql, schema, table), cancel).rows) {
    auto name = json_cell_text(row, 0);
    if (!name || name->empty()) continue;
    IndexInfo& index = gathered.index(*name);
    // Set again on each row of the index, with the same value each time.
    index.is_unique = json_cell_bool(row, 1).value_or(false);
    std::string column = json_cell_text(row, 2).value_or("");
    // A column is added once, and columns and column_lengths grow together so that the same
    // position in both means the same column. The length stays empty because SQL Server has no
    // prefix lengths for index columns.
    if (!column.empty() && std::find(index.columns.begin(), index.columns.end(), column) == index.columns.end()) {
      index.columns.push_back(column);
      index.column_lengths.push_back(std::nullopt);
    }
  }

  try {
    RowSet comment = sqlserver_query_rows(handle, with_names(kCommentSql, schema, table), cancel);
    auto text = first_text(comment);
    if (text && !text->empty()) gathered.comment = std::move(text);
  } catch (const core::AppError&) {
    // A missing comment is not worth failing the structure for.
  }
  // The erase step that follows looks names up in gathered.foreign_keys, so it relies on build
  // leaving that map filled.
  TableStructure structure = gathered.build(false);
  // An index that carries a foreign key's name is that key's own.
  std::erase_if(structure.indexes,
                [&](const IndexInfo& index) { return gathered.foreign_keys.contains(index.name); });
  return structure;
}

// Chooses the query by kind: views and routines read their stored module text, and any other kind
// is treated as a table. The label serves only the error message, so kind "view" fails with "Could
// not read CREATE VIEW statement".
std::string sqlserver_object_ddl(const SqlServerHandle& handle, std::string_view schema, std::string_view name,
                                 std::string_view kind, const core::CancelToken& cancel) {
  std::string sql;
  std::string label;
  if (is_view_type(kind)) {
    sql = fmt::format(fmt::runtime(kModuleSql), sqlserver_literal(schema), sqlserver_literal(name), "'V'");
    label = core::ascii_upper(kind);
  } else if (is_routine_type(kind)) {
    // Anything but the PROCEDURE keyword selects the function codes, the same split that
    // sqlserver_list_tables makes.
    bool procedure = routine_keyword(kind) == std::optional<std::string_view>("PROCEDURE");
    sql = fmt::format(fmt::runtime(kModuleSql), sqlserver_literal(schema), sqlserver_literal(name),
                      procedure ? "'P'" : "'FN', 'IF', 'TF', 'FS', 'FT'");
    label = core::ascii_upper(kind);
  } else {
    sql = with_names(kCreateTableSql, schema, name);
    label = "TABLE";
  }
  auto text = first_text(sqlserver_query_rows(handle, sql, cancel));
  // A missing object, and a module whose text the server withholds, such as one created WITH
  // ENCRYPTION, end here instead of returning a blank definition.
  if (!text || core::trim_unicode_white_space(*text).empty())
    throw core::AppError::query(fmt::format("Could not read CREATE {} statement", label));
  return std::move(*text);
}

}  // namespace quorvel::db::sqlserver
