/*
 * Reads table, view and routine metadata from the PostgreSQL catalogs and turns the text rows into
 * the program's structure types. Each query builder fixes the column order that its row reader
 * relies on, so the two must change together. The key, foreign key and index builders also have a
 * batch form that puts the table name first, and the readers take a start offset to skip it. Rows
 * for one table pile up in a TableGathering, whose build makes the final structure. Cancellation
 * is looked at before queries, not while one runs.
 */
#include "db/postgres/pg_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/model/catalog_gathering.hpp"

namespace quorvel::db::postgres {
namespace {

// Upper limit of table names bound into one round of batch queries. A request for 100 tables runs
// as chunks of 48, 48 and 4, with five queries for each chunk.
constexpr std::size_t kChunkSize = 48;

// A NULL field and an index past the end of the row both give an empty string. Use opt_text where
// the difference between NULL and empty text matters.
std::string text_or_empty(const PgTextRow& row, std::size_t index) {
  return index < row.size() && row[index] ? *row[index] : std::string{};
}
// Keeps NULL apart from empty text; a column default needs this, since NULL there means the column
// has none.
std::optional<std::string> opt_text(const PgTextRow& row, std::size_t index) {
  return index < row.size() ? row[index] : std::nullopt;
}
// PostgreSQL sends booleans in text form as t or f. NULL and a missing field count as false.
bool flag(const PgTextRow& row, std::size_t index) { return index < row.size() && row[index] && *row[index] == "t"; }

// The single-table column query reads information_schema.columns, which
// every server version has.
std::string single_table_column_query() {
  // The select list must keep the order column_from reads: name, type, nullable, default, primary
  // key, auto. format_type includes the modifiers, so a varchar(20) column reads as character
  // varying(20). Identity columns have no nextval default, which is why attidentity is tested as
  // well.
  return "SELECT c.column_name, pg_catalog.format_type(a.atttypid, a.atttypmod) as data_type, "
         "c.is_nullable, c.column_default, "
         "CASE WHEN pk.column_name IS NOT NULL THEN true ELSE false END as is_pk, "
         "CASE WHEN c.column_default LIKE 'nextval(%' OR pg_catalog.format_type(a.atttypid, a.atttypmod) LIKE "
         "'%serial%' OR a.attidentity IN ('a', 'd') THEN true ELSE false END as is_auto "
         "FROM information_schema.columns c "
         "JOIN pg_catalog.pg_class cl ON cl.relname = c.table_name "
         "JOIN pg_catalog.pg_namespace n ON n.oid = cl.relnamespace AND n.nspname = c.table_schema "
         "JOIN pg_catalog.pg_attribute a ON a.attrelid = cl.oid AND a.attname = c.column_name AND a.attnum > 0 AND "
         "NOT a.attisdropped "
         "LEFT JOIN (SELECT ku.table_name, ku.column_name FROM information_schema.table_constraints tc "
         "JOIN information_schema.key_column_usage ku ON tc.constraint_name = ku.constraint_name "
         "AND tc.table_schema = ku.table_schema AND tc.table_name = ku.table_name "
         "WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = $1 AND ku.table_name = $2) pk "
         "ON c.table_name = pk.table_name AND c.column_name = pk.column_name "
         "WHERE c.table_schema = $1 AND c.table_name = $2 ORDER BY c.ordinal_position";
}

// The batch column query gives what information_schema.columns gives (the
// same relation kinds, visibility, nullability and default rules) straight
// from pg_catalog: the view is rebuilt over the whole catalog for every
// statement, which cost 600 ms a chunk on a schema of 2,000 tables against
// 20 ms here. It needs attgenerated (PostgreSQL 12); on older servers the
// batch fails and the caller reads each table on its own.
std::string batch_column_query() {
  // The table name comes first, then the same six fields as the single-table query. COALESCE
  // covers tables without a primary key, where conkey is NULL. IS TRUE does the same for a column
  // without a default: NULL OR false OR false is NULL, which must read as false. A generated
  // column's expression is not reported as a default. A table has at most one primary key, so that
  // join cannot repeat a column.
  return "SELECT c.relname, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), "
         "CASE WHEN a.attnotnull OR (t.typtype = 'd' AND t.typnotnull) THEN 'NO' ELSE 'YES' END, "
         "d.column_default, COALESCE(a.attnum = ANY (pk.conkey), false), "
         "(d.column_default LIKE 'nextval(%' OR pg_catalog.format_type(a.atttypid, a.atttypmod) LIKE '%serial%' "
         "OR a.attidentity IN ('a', 'd')) IS TRUE "
         "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
         "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
         "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
         "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
         "LEFT JOIN pg_catalog.pg_constraint pk ON pk.conrelid = c.oid AND pk.contype = 'p' "
         "CROSS JOIN LATERAL (SELECT CASE WHEN a.attgenerated = '' THEN pg_catalog.pg_get_expr(ad.adbin, "
         "ad.adrelid) END AS column_default) d "
         "WHERE n.nspname = $1 AND c.relname = ANY($2) AND c.relkind IN ('r', 'v', 'f', 'p') "
         "AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') "
         "OR pg_catalog.has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')) "
         "ORDER BY c.relname, a.attnum";
}

// The three placeholders are the leading table name, the match on $2 and the leading sort key.
// With batch set, $2 is an array and every field moves one place right. Sorting by
// ordinal_position matters because add_key appends columns in the order the rows arrive.
std::string key_query(bool batch) {
  return fmt::format(
      "SELECT {}tc.constraint_name, tc.constraint_type, kcu.column_name, kcu.ordinal_position "
      "FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu "
      "ON tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema "
      "AND tc.table_name = kcu.table_name WHERE tc.table_schema = $1 AND tc.table_name {} "
      "AND tc.constraint_type IN ('PRIMARY KEY', 'UNIQUE') "
      "ORDER BY {}tc.constraint_type, tc.constraint_name, kcu.ordinal_position",
      batch ? "tc.table_name, " : "", batch ? "= ANY($2)" : "= $2", batch ? "tc.table_name, " : "");
}

// Foreign keys from pg_constraint: the referencing and referenced columns
// are paired by their position in conkey/confkey, so composite keys stay
// whole and aligned, and keys into other schemas name that schema.
std::string foreign_key_query(bool batch) {
  // Spells out the one-letter action codes of pg_constraint. The placeholder takes the column to
  // test, so the text serves both the delete and the update rule; a code outside the list gives
  // NULL, which add_foreign_key stores as no rule.
  constexpr std::string_view kRule =
      "CASE {} WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' "
      "WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' END";
  // unnest walks both arrays in step: conkey {2,3} with confkey {1,4} gives the pairs (2,1) and
  // (3,4), numbered 1 and 2. Sorting by that number keeps the key's declared column order. The
  // table filter is on the referencing side, so keys that point at the table from elsewhere are
  // not listed.
  return fmt::format(
      "SELECT {}con.conname, a.attname, k.ord, fn.nspname, fc.relname, fa.attname, {}, {} "
      "FROM pg_catalog.pg_constraint con "
      "JOIN pg_catalog.pg_class c ON c.oid = con.conrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_catalog.pg_class fc ON fc.oid = con.confrelid "
      "JOIN pg_catalog.pg_namespace fn ON fn.oid = fc.relnamespace "
      "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(attnum, fattnum, ord) "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum "
      "JOIN pg_catalog.pg_attribute fa ON fa.attrelid = con.confrelid AND fa.attnum = k.fattnum "
      "WHERE con.contype = 'f' AND n.nspname = $1 AND c.relname {} ORDER BY {}con.conname, k.ord",
      batch ? "c.relname, " : "", fmt::format(fmt::runtime(kRule), "con.confdeltype"),
      fmt::format(fmt::runtime(kRule), "con.confupdtype"), batch ? "= ANY($2)" : "= $2",
      batch ? "c.relname, " : "");
}

std::string index_query(bool batch) {
  // The primary key's index is left out here, as key_query already reports that constraint.
  // Several constraints can share one index, for instance foreign keys that refer to it, so the
  // join may return the same index column more than once; add_index drops the repeats. Sorting by
  // col_pos gives the columns in index order.
  return fmt::format(
      "SELECT {}i.relname AS index_name, ix.indisunique AS is_unique, a.attname AS column_name, "
      "array_position(ix.indkey, a.attnum) AS col_pos, (c.oid IS NOT NULL) AS is_constraint "
      "FROM pg_class t JOIN pg_namespace n ON n.oid = t.relnamespace "
      "JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid "
      "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY (ix.indkey) "
      "LEFT JOIN pg_constraint c ON c.conindid = ix.indexrelid "
      "WHERE n.nspname = $1 AND t.relname {} AND NOT ix.indisprimary ORDER BY {}i.relname, col_pos",
      batch ? "t.relname AS table_name, " : "", batch ? "= ANY($2)" : "= $2", batch ? "t.relname, " : "");
}

// Column rule: name, type, nullable, default, primary key, auto.
ColumnInfo column_from(const PgTextRow& row, std::size_t at) {
  // With an offset of 1, as in the batch query, the name is read from field 1, the default from 4
  // and the auto flag from 6. Nullability arrives as the word YES or NO rather than as a boolean,
  // so it is compared as text, and anything but YES means not nullable.
  return ColumnInfo{.name = text_or_empty(row, at),
                    .data_type = text_or_empty(row, at + 1),
                    .is_nullable = text_or_empty(row, at + 2) == "YES",
                    .is_primary_key = flag(row, at + 4),
                    .is_auto_increment = flag(row, at + 5),
                    .default_value = opt_text(row, at + 3)};
}

void add_key(TableGathering& into, const PgTextRow& row, std::size_t at) {
  // Rows with the same constraint name and type share one entry. A primary key over a and b
  // arrives as two rows and ends as one entry holding a, b, in row order. The position field only
  // serves the sorting and is not read.
  into.keys[{text_or_empty(row, at), text_or_empty(row, at + 1)}].push_back(text_or_empty(row, at + 2));
}

// Foreign-key rule: name, column, position, referenced schema, table and
// column, delete and update rules. Columns stay paired by position.
void add_foreign_key(TableGathering& into, const PgTextRow& row, std::size_t at, const std::string& schema) {
  const std::string on_delete = text_or_empty(row, at + 6);
  const std::string on_update = text_or_empty(row, at + 7);
  // Every row of a composite key repeats the name, target table and rules; only the column pair
  // differs. The schema field is indexed without a length check, so the query must always select
  // it. If it is NULL, the table's own schema is used.
  ForeignKeyInfo& key = into.foreign_key(
      text_or_empty(row, at),
      ForeignKeyInfo{.referenced_schema = row[at + 3] ? *row[at + 3] : schema,
                     .referenced_table = text_or_empty(row, at + 4),
                     .on_delete = on_delete.empty() ? std::nullopt : std::optional<std::string>(on_delete),
                     .on_update = on_update.empty() ? std::nullopt : std::optional<std::string>(on_update)});
  // Both lists grow by one for each row, so entry i of one always refers to entry i of the other.
  // Skipping either append would shift all later pairs.
  key.columns.push_back(text_or_empty(row, at + 1));
  key.referenced_columns.push_back(text_or_empty(row, at + 5));
}

// Index rule: name, unique, column, (position), constraint.
void add_index(TableGathering& into, const PgTextRow& row, std::size_t at) {
  IndexInfo& index = into.index(text_or_empty(row, at));
  index.is_unique = flag(row, at + 1);
  if (flag(row, at + 4)) index.is_constraint = true;
  // Keeps the first occurrence of a column, which preserves index order when the constraint join
  // repeats rows.
  append_unique(index.columns, text_or_empty(row, at + 2));
}

// An empty comment is treated like a missing one, so callers see a value only when there is text.
std::optional<std::string> comment_from(const PgTextRow& row, std::size_t at) {
  std::optional<std::string> text = opt_text(row, at);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The fetches of the readers: the driver call cannot be interrupted here, so
// a cancel is honoured before each query.
std::vector<PgTextRow> fetch_all(const PgHandle& handle, std::string_view sql, const std::vector<std::string>& params,
                                 const core::CancelToken& cancel) {
  stop_if_cancelled(cancel);
  return pg_fetch_all(handle, sql, params);
}
std::optional<PgTextRow> fetch_optional(const PgHandle& handle, std::string_view sql,
                                        const std::vector<std::string>& params, const core::CancelToken& cancel) {
  stop_if_cancelled(cancel);
  return pg_fetch_optional(handle, sql, params);
}

// Wraps an identifier in double quotes and doubles the quotes inside it, so a"b becomes "a""b".
// This also preserves upper case and spaces in the name.
std::string quote_ansi(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string pg_current_database(const PgHandle& handle, const core::CancelToken& cancel) {
  const auto row = fetch_optional(handle, "SELECT current_database()", {}, cancel);
  // The query should always yield a row, so an absent one is reported as an error rather than as
  // an empty database name.
  if (!row) throw core::AppError::query("no rows returned by a query that expected to return at least one row");
  return text_or_empty(*row, 0);
}

std::vector<std::string> pg_list_schemas(const PgHandle& handle, const core::CancelToken& cancel) {
  std::vector<std::string> schemas;
  // The backslashes make LIKE take each underscore literally; unescaped, it would match any single
  // character and could hide ordinary schemas. Session schemas such as pg_temp_3 are filtered out
  // this way.
  for (const PgTextRow& row : fetch_all(
           handle,
           "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname NOT IN ('pg_catalog', 'information_schema', "
           "'pg_toast') AND nspname NOT LIKE 'pg\\_temp\\_%' AND nspname NOT LIKE 'pg\\_toast\\_%' AND nspname NOT "
           "LIKE 'pg\\_toast_temp\\_%' ORDER BY nspname",
           {}, cancel)) {
    schemas.push_back(text_or_empty(row, 0));
  }
  return schemas;
}

std::vector<TableInfo> pg_list_tables(const PgHandle& handle, const std::string& schema,
                                      const core::CancelToken& cancel) {
  std::vector<TableInfo> tables;
  // This query is outside the try below, so its failure ends the whole listing, unlike a failure
  // of the routine query.
  for (const PgTextRow& row :
       fetch_all(handle,
                 "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = $1 AND "
                 "table_type IN ('BASE TABLE', 'VIEW') ORDER BY table_name",
                 {schema}, cancel)) {
    tables.push_back(TableInfo{.name = text_or_empty(row, 0), .schema = schema, .table_type = text_or_empty(row, 1)});
  }
  // Checked outside the try: a cancel is no failing routine query.
  stop_if_cancelled(cancel);
  // Calls pg_fetch_all directly because the cancel check has already been made. Overloaded
  // routines come back as one row each, so the same name can appear several times in the listing.
  try {
    for (const PgTextRow& row : pg_fetch_all(handle,
                                             "SELECT routine_name, routine_type FROM information_schema.routines "
                                             "WHERE specific_schema = $1 ORDER BY routine_name",
                                             {schema})) {
      // Anything other than PROCEDURE is listed as a function, including rows whose routine type
      // is NULL, as for aggregates.
      const bool procedure = core::ascii_upper(text_or_empty(row, 1)) == "PROCEDURE";
      tables.push_back(
          TableInfo{.name = text_or_empty(row, 0), .schema = schema, .table_type = procedure ? "PROCEDURE" : "FUNCTION"});
    }
  } catch (const core::AppError&) {
    // Routines only add to the listing; the tables and views stand alone.
  }
  return tables;
}

std::vector<ColumnInfo> pg_list_columns(const PgHandle& handle, const std::string& schema, const std::string& table,
                                        const core::CancelToken& cancel) {
  std::vector<ColumnInfo> columns;
  // A table that does not exist, or that the role may not see, gives an empty list and no error.
  for (const PgTextRow& row : fetch_all(handle, single_table_column_query(), {schema, table}, cancel)) {
    columns.push_back(column_from(row, 0));
  }
  return columns;
}

TableStructure pg_table_details(const PgHandle& handle, const std::string& schema, const std::string& table,
                                const core::CancelToken& cancel) {
  // Runs five queries in turn and files their rows here. Any failure or cancel leaves by
  // exception, so a half-filled structure is never returned.
  TableGathering gathered;
  gathered.columns = pg_list_columns(handle, schema, table, cancel);
  const std::vector<std::string> params{schema, table};
  for (const PgTextRow& row : fetch_all(handle, key_query(false), params, cancel)) add_key(gathered, row, 0);
  for (const PgTextRow& row : fetch_all(handle, foreign_key_query(false), params, cancel)) {
    add_foreign_key(gathered, row, 0, schema);
  }
  for (const PgTextRow& row : fetch_all(handle, index_query(false), params, cancel)) add_index(gathered, row, 0);
  const auto comment = fetch_optional(handle,
                                      "SELECT obj_description(c.oid, 'pg_class') FROM pg_class c JOIN pg_namespace "
                                      "n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2 AND "
                                      "c.relkind = 'r'",
                                      params, cancel);
  // No row and a row with a NULL description both mean that there is no comment to store.
  if (comment) gathered.comment = comment_from(*comment, 0);
  return gathered.build(false);
}

StructureMap pg_table_details_batch(const PgHandle& handle, const std::string& schema,
                                    const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  StructureMap result;
  for (const std::vector<std::string>& chunk : chunks_of(tables, kChunkSize)) {
    // The whole chunk travels as one array value in $2, which is what the = ANY($2) form of the
    // queries expects.
    const std::vector<std::string> params{schema, pg_text_array(chunk)};
    std::map<std::string, TableGathering> filed;
    // Finds the gathering for the table named in field 0, creating it on first use, so no query
    // depends on another having seen the table first. The readers are therefore given offset 1.
    // The map is new for each chunk.
    const auto file = [&](const PgTextRow& row) -> TableGathering& {
      return filed[text_or_empty(row, 0)];
    };
    for (const PgTextRow& row : fetch_all(handle, batch_column_query(), params, cancel)) {
      file(row).columns.push_back(column_from(row, 1));
    }
    for (const PgTextRow& row : fetch_all(handle, key_query(true), params, cancel)) add_key(file(row), row, 1);
    for (const PgTextRow& row : fetch_all(handle, foreign_key_query(true), params, cancel)) {
      add_foreign_key(file(row), row, 1, schema);
    }
    for (const PgTextRow& row : fetch_all(handle, index_query(true), params, cancel)) add_index(file(row), row, 1);
    for (const PgTextRow& row :
         fetch_all(handle,
                   "SELECT c.relname, obj_description(c.oid, 'pg_class') FROM pg_class c JOIN pg_namespace n ON "
                   "n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = ANY($2) AND c.relkind IN ('r', "
                   "'v', 'm', 'p')",
                   params, cancel)) {
      file(row).comment = comment_from(row, 1);
    }
    // Goes through the requested names rather than the filed ones, so a table that returned no
    // rows still gets an entry, built from an empty gathering.
    for (const std::string& name : chunk) result[name] = filed[name].build(false);
  }
  return result;
}

std::string pg_object_ddl(const PgHandle& handle, const std::string& schema, const std::string& name,
                          const std::string& object_type, const core::CancelToken& cancel) {
  // Checked before the reads, whose failures are rewritten below.
  stop_if_cancelled(cancel);
  const std::string type = core::ascii_upper(object_type);
  const std::vector<std::string> params{schema, name};
  // The type is matched by substring after upper-casing, so view and VIEW are treated alike. This
  // branch either returns or throws; it never falls through to the routine test.
  if (type.find("VIEW") != std::string::npos) {
    try {
      const auto row = pg_fetch_optional(handle,
                                         "SELECT pg_get_viewdef(c.oid, true) FROM pg_catalog.pg_class c JOIN "
                                         "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 "
                                         "AND c.relname = $2 AND c.relkind = 'v'",
                                         params);
      // Thrown inside the try on purpose of the common path: a missing view gets the same
      // pg_get_viewdef prefix as a server error.
      if (!row) throw core::AppError::query("no rows returned by a query that expected to return at least one row");
      // pg_get_viewdef returns only the query of the view, so the CREATE header with quoted names
      // is added here.
      return fmt::format("CREATE OR REPLACE VIEW {}.{} AS\n{}", quote_ansi(schema), quote_ansi(name),
                         text_or_empty(*row, 0));
    } catch (const core::AppError& error) {
      // Wrapping makes a new error, so the server code is copied over; without that, callers could
      // no longer tell the causes apart by code.
      throw core::AppError::query(fmt::format("pg_get_viewdef failed: {}", error.display()))
          .with_server_code(error.server_code());
    }
  }
  if (type.find("PROCEDURE") != std::string::npos || type.find("FUNCTION") != std::string::npos ||
      type.find("ROUTINE") != std::string::npos) {
    try {
      // Only a name is given, so overloads cannot be told apart; the one with the lowest oid is
      // chosen, which keeps the answer the same from call to call. PostgreSQL refuses
      // pg_get_functiondef for an aggregate, and that error is wrapped below.
      const auto row = pg_fetch_optional(handle,
                                         "SELECT pg_get_functiondef(p.oid) FROM pg_catalog.pg_proc p JOIN "
                                         "pg_catalog.pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = $1 "
                                         "AND p.proname = $2 ORDER BY p.oid LIMIT 1",
                                         params);
      if (!row) throw core::AppError::query("no rows returned by a query that expected to return at least one row");
      // Unlike the view text, this is already a complete CREATE OR REPLACE statement and needs no
      // header.
      return text_or_empty(*row, 0);
    } catch (const core::AppError& error) {
      throw core::AppError::query(fmt::format("pg_get_functiondef failed: {}", error.display()))
          .with_server_code(error.server_code());
    }
  }
  // Reached for any type that is neither a view nor a routine. engine_object_definition sends such
  // types to engine_table_definition instead.
  throw core::AppError::query("get_object_ddl for base tables should use get_table_ddl");
}

// The auto flag from column_from covers serial columns and both identity kinds alike.
// engine_table_definition needs this set to tell GENERATED ALWAYS, stored as a, from BY DEFAULT,
// stored as d.
std::set<std::string> pg_always_identity_columns(const PgHandle& handle, const std::string& schema,
                                                 const std::string& table, const core::CancelToken& cancel) {
  std::set<std::string> names;
  for (const PgTextRow& row :
       fetch_all(handle,
                 "SELECT a.attname FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                 "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2 "
                 "AND a.attnum > 0 AND NOT a.attisdropped AND a.attidentity = 'a'",
                 {schema, table}, cancel)) {
    names.insert(text_or_empty(row, 0));
  }
  return names;
}

}  // namespace quorvel::db::postgres
