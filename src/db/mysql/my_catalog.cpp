/*
 * Reads a MySQL or MariaDB catalog: databases, tables with routines, columns, whole table
 * structures and CREATE statements. A structure takes five information_schema queries (columns,
 * keys, foreign keys, indexes, comment), whose rows are collected in a TableGathering and then
 * built. Each query has two shapes: batch 0 asks for one table, while batch n asks for n tables
 * and puts the table name in front, moving the other columns by one. The row readers take that
 * shift as `at`, 0 or 1, so a query's column order and its reader's offsets must change together.
 * The batch reader first asks how the server compares table names, because that decides both how
 * names are split over queries and how rows are matched to the requested spelling.
 */
#include "db/mysql/my_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_values.hpp"
#include "db/sql/identifiers.hpp"
#include "db/model/catalog_gathering.hpp"

namespace quorvel::db::mysql {
namespace {

// Chunk size for a batch. A chunk of 48 names binds 49 values, the schema included, and costs five
// queries.
constexpr std::size_t kChunkSize = 48;

// "= ?" for one table, "IN (?,?,...)" for a chunk.
std::string table_condition(std::size_t count) {
  // 0 stands for the single-table shape, not for an empty list: `IN ()` would be a syntax error. A
  // batch of one still gives "IN (?)", and 3 gives "IN (?,?,?)".
  if (count == 0) return "= ?";
  std::string out = "IN (";
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out + ")";
}

std::string column_query(std::size_t batch) {
  // The schema's placeholder comes before the table names, here and in the four queries below, so
  // one parameter list serves all five. EXTRA is matched with LIKE because it can hold other words
  // beside auto_increment.
  return fmt::format(
      "SELECT {}c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE, c.COLUMN_DEFAULT, "
      "CASE WHEN c.COLUMN_KEY = 'PRI' THEN true ELSE false END as is_pk, "
      "CASE WHEN c.EXTRA LIKE '%auto_increment%' THEN true ELSE false END as is_auto "
      "FROM information_schema.COLUMNS c WHERE c.TABLE_SCHEMA = ? AND c.TABLE_NAME {} ORDER BY {}c.ORDINAL_POSITION",
      batch ? "c.TABLE_NAME, " : "", table_condition(batch), batch ? "c.TABLE_NAME, " : "");
}

// The constraint joins compare table names byte for byte as well: the
// information_schema collation ignores case, and on a case-sensitive server
// `Orders` and `orders` both have a constraint named PRIMARY.
std::string key_query(std::size_t batch) {
  // add_key appends columns as rows arrive, so the final sort by ORDINAL_POSITION is what keeps a
  // composite key's columns in key order. The position itself is not read.
  return fmt::format(
      "SELECT {}tc.CONSTRAINT_NAME, tc.CONSTRAINT_TYPE, kcu.COLUMN_NAME, kcu.ORDINAL_POSITION "
      "FROM information_schema.TABLE_CONSTRAINTS tc JOIN information_schema.KEY_COLUMN_USAGE kcu "
      "ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = kcu.TABLE_SCHEMA "
      "AND tc.TABLE_NAME = kcu.TABLE_NAME AND BINARY tc.TABLE_NAME = BINARY kcu.TABLE_NAME "
      "WHERE tc.TABLE_SCHEMA = ? AND tc.TABLE_NAME {} "
      "AND tc.CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE') "
      "ORDER BY {}tc.CONSTRAINT_TYPE, tc.CONSTRAINT_NAME, kcu.ORDINAL_POSITION",
      batch ? "tc.TABLE_NAME, " : "", table_condition(batch), batch ? "tc.TABLE_NAME, " : "");
}

std::string foreign_key_query(std::size_t batch) {
  // REFERENTIAL_CONSTRAINTS is joined for the delete and update rules alone; the referenced table
  // and columns come from KEY_COLUMN_USAGE. Rows are sorted by position so that local and
  // referenced columns are gathered in matching order.
  return fmt::format(
      "SELECT {}tc.CONSTRAINT_NAME, kcu.COLUMN_NAME, kcu.ORDINAL_POSITION, kcu.REFERENCED_TABLE_SCHEMA, "
      "kcu.REFERENCED_TABLE_NAME, kcu.REFERENCED_COLUMN_NAME, rc.DELETE_RULE, rc.UPDATE_RULE "
      "FROM information_schema.TABLE_CONSTRAINTS tc JOIN information_schema.KEY_COLUMN_USAGE kcu "
      "ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = kcu.TABLE_SCHEMA "
      "AND tc.TABLE_NAME = kcu.TABLE_NAME AND BINARY tc.TABLE_NAME = BINARY kcu.TABLE_NAME "
      "JOIN information_schema.REFERENTIAL_CONSTRAINTS rc "
      "ON rc.CONSTRAINT_SCHEMA = tc.TABLE_SCHEMA AND rc.CONSTRAINT_NAME = tc.CONSTRAINT_NAME "
      "WHERE tc.TABLE_SCHEMA = ? AND tc.TABLE_NAME {} AND tc.CONSTRAINT_TYPE = 'FOREIGN KEY' "
      "ORDER BY {}tc.CONSTRAINT_NAME, kcu.ORDINAL_POSITION",
      batch ? "tc.TABLE_NAME, " : "", table_condition(batch), batch ? "tc.TABLE_NAME, " : "");
}

std::string index_query(std::size_t batch) {
  // SUB_PART is the length of an indexed prefix, 10 for `name(10)`, and NULL when the whole column
  // is indexed.
  return fmt::format(
      "SELECT {}INDEX_NAME, NON_UNIQUE, COLUMN_NAME, SEQ_IN_INDEX, SUB_PART FROM information_schema.STATISTICS "
      "WHERE TABLE_SCHEMA = ? AND TABLE_NAME {} ORDER BY {}INDEX_NAME, SEQ_IN_INDEX",
      batch ? "TABLE_NAME, " : "", table_condition(batch), batch ? "TABLE_NAME, " : "");
}

std::string comment_query(std::size_t batch) {
  // Unsorted, since a table has a single row here.
  return fmt::format("SELECT {}TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME {}",
                     batch ? "TABLE_NAME, " : "", table_condition(batch));
}

std::optional<ColumnInfo> column_from(const MyRows& rows, const MyTextRow& row, std::size_t at) {
  // A row without a column name is dropped; other missing values fall back to a default.
  // COLUMN_TYPE gives the full type, such as "varchar(20)", and a NULL default stays absent
  // instead of turning into an empty text.
  std::optional<std::string> name = my_get_string(rows, row, at);
  if (!name) return std::nullopt;
  return ColumnInfo{.name = std::move(*name),
                    .data_type = my_get_string_or(rows, row, at + 1, "unknown"),
                    .is_nullable = my_get_string_or(rows, row, at + 2, "NO") == "YES",
                    .is_primary_key = my_get_bool(rows, row, at + 4),
                    .is_auto_increment = my_get_bool(rows, row, at + 5),
                    .default_value = my_get_string(rows, row, at + 3)};
}

void add_key(TableGathering& into, const MyRows& rows, const MyTextRow& row, std::size_t at) {
  const std::string name = my_get_string_or(rows, row, at, "");
  const std::string column = my_get_string_or(rows, row, at + 2, "");
  if (name.empty() || column.empty()) return;
  // One row comes per key column. PRIMARY KEY (a, b) gives two rows that meet under {"PRIMARY",
  // "PRIMARY KEY"} as [a, b]. The type is part of the map key along with the name.
  into.keys[{name, my_get_string_or(rows, row, at + 1, "UNIQUE")}].push_back(column);
}

void add_foreign_key(TableGathering& into, const MyRows& rows, const MyTextRow& row, std::size_t at,
                     const std::string& schema) {
  const std::string name = my_get_string_or(rows, row, at, "");
  if (name.empty()) return;
  const std::string on_delete = my_get_string_or(rows, row, at + 6, "");
  const std::string on_update = my_get_string_or(rows, row, at + 7, "");
  // Called once per column of the key, with the same target table and rules each time. A missing
  // referenced schema is taken as the table's own, and a missing or empty rule is left out instead
  // of being stored as "".
  ForeignKeyInfo& key = into.foreign_key(
      name, ForeignKeyInfo{.referenced_schema = my_get_string_or(rows, row, at + 3, schema),
                           .referenced_table = my_get_string_or(rows, row, at + 4, ""),
                           .on_delete = on_delete.empty() ? std::nullopt : std::optional<std::string>(on_delete),
                           .on_update = on_update.empty() ? std::nullopt : std::optional<std::string>(on_update)});
  append_unique(key.columns, my_get_string_or(rows, row, at + 1, ""));
  append_unique(key.referenced_columns, my_get_string_or(rows, row, at + 5, ""));
}

void add_index(TableGathering& into, const MyRows& rows, const MyTextRow& row, std::size_t at) {
  const std::string name = my_get_string_or(rows, row, at, "");
  if (name.empty()) return;
  IndexInfo& index = into.index(name);
  // The catalog column says NON_UNIQUE, so the flag is turned round: 0 means unique.
  index.is_unique = !my_get_bool(rows, row, at + 1);
  const std::string column = my_get_string_or(rows, row, at + 2, "");
  // An expression in an index has no column name: the index stays listed, but that part adds no
  // column. Names and prefix lengths are pushed together so both lists keep the same positions:
  // (a, b(10)) gives [a, b] and [none, 10].
  if (!column.empty() && std::find(index.columns.begin(), index.columns.end(), column) == index.columns.end()) {
    index.columns.push_back(column);
    index.column_lengths.push_back(my_get_opt_u32(rows, row, at + 4));
  }
}

// The fetches of the readers: the driver call takes no token, so a cancel
// is honoured before each query.
MyRows fetch_all(const MyHandle& handle, std::string_view sql, const std::vector<std::string>& params,
                 const core::CancelToken& cancel) {
  // The routine reads in my_list_tables and my_object_ddl do not come through here: their catch
  // blocks would treat a cancel as a failed query, so they check the token themselves first.
  stop_if_cancelled(cancel);
  return my_fetch_all(handle, sql, params);
}

// Whether the server compares table names ignoring case
// (lower_case_table_names 1 or 2, the default on Windows and macOS). Only
// then may a batch file "orders" rows under a requested "Orders".
bool server_folds_table_names(const MyHandle& handle, const core::CancelToken& cancel) {
  const MyRows rows = fetch_all(handle, "SELECT @@lower_case_table_names", {}, cancel);
  // No row or a NULL counts as 0, that is, case-sensitive names.
  return !rows.rows.empty() && my_get_opt_u32(rows, rows.rows.front(), 0).value_or(0) != 0;
}

// The chunks of a batch on a server whose table names are case-sensitive.
// Its information_schema still compares names ignoring case (MariaDB looks
// up only one of `IN ('Orders', 'orders')`), so names that differ only in
// case go to separate queries.
std::vector<std::vector<std::string>> case_distinct_chunks(const std::vector<std::string>& tables) {
  // Each round holds at most one spelling of a name. {"Orders", "orders", "items", "Orders"} gives
  // [Orders, items] and [orders]: the second spelling opens a new round, "items" goes back to the
  // first, and the exact repeat is skipped.
  std::vector<std::vector<std::string>> rounds;
  std::set<std::string> exact;
  std::map<std::string, std::size_t> spellings;  // folded name -> spellings placed
  for (const std::string& name : tables) {
    if (!exact.insert(name).second) continue;
    std::size_t& placed = spellings[core::ascii_lower(name)];
    // `placed` can't exceed the number of rounds, because it grows only after a name went into the
    // round of that index. Testing for equality is therefore enough before indexing.
    if (placed == rounds.size()) rounds.emplace_back();
    rounds[placed++].push_back(name);
  }
  std::vector<std::vector<std::string>> chunks;
  for (const std::vector<std::string>& round : rounds) {
    // Rounds are cut up separately, so a chunk never mixes two of them and spellings that differ
    // in case stay apart.
    for (std::vector<std::string>& chunk : chunks_of(round, kChunkSize)) chunks.push_back(std::move(chunk));
  }
  return chunks;
}

std::optional<std::string> comment_from(const MyRows& rows, const MyTextRow& row, std::size_t at) {
  // The server reports a table without a comment as an empty text, which is returned as no
  // comment.
  std::string text = my_get_string_or(rows, row, at, "");
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> my_current_database(const MyHandle& handle, const core::CancelToken& cancel) {
  const MyRows rows = fetch_all(handle, "SELECT DATABASE()", {}, cancel);
  // The query yields one row even when no database is selected, so an empty result is an error and
  // not "none".
  if (rows.rows.empty()) {
    throw core::AppError::query("no rows returned by a query that expected to return at least one row");
  }
  std::optional<std::string> name = my_get_string(rows, rows.rows.front(), 0);
  // DATABASE() is NULL without a selected database; an empty name is reported the same way.
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::vector<std::string> my_list_databases(const MyHandle& handle, const core::CancelToken& cancel) {
  // The server lists the databases the account may see, so the answer depends on its rights.
  const MyRows rows = fetch_all(handle, "SHOW DATABASES", {}, cancel);
  std::vector<std::string> names;
  for (const MyTextRow& row : rows.rows) {
    if (auto name = my_get_string(rows, row, 0)) names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::string> without_mysql_system_schemas(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) {
    return name == "information_schema" || name == "performance_schema" || name == "mysql" || name == "sys";
  });
  return names;
}

std::vector<TableInfo> my_list_tables(const MyHandle& handle, const std::string& schema,
                                      const core::CancelToken& cancel) {
  // An identifier can't be bound as a parameter, so the schema is quoted into the text. Column 1
  // of the answer tells tables from views.
  const MyRows rows = fetch_all(handle, "SHOW FULL TABLES FROM " + quote_mysql_identifier(schema), {}, cancel);
  std::vector<TableInfo> tables;
  for (const MyTextRow& row : rows.rows) {
    std::optional<std::string> name = my_get_string(rows, row, 0);
    if (!name) continue;
    tables.push_back(
        TableInfo{.name = std::move(*name), .schema = schema, .table_type = my_get_string_or(rows, row, 1, "BASE TABLE")});
  }
  // Checked outside the try: a cancel is no failing routine query.
  stop_if_cancelled(cancel);
  // All rows are fetched before the first is added, so a failed query leaves the list as it was.
  // Only AppError is swallowed; other exceptions pass through.
  try {
    const MyRows routines = my_fetch_all(
        handle,
        "SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = ? ORDER BY ROUTINE_NAME",
        {schema});
    for (const MyTextRow& row : routines.rows) {
      std::optional<std::string> name = my_get_string(routines, row, 0);
      if (!name) continue;
      // Whatever is not PROCEDURE is listed as FUNCTION, a missing type included.
      const bool procedure = core::ascii_upper(my_get_string_or(routines, row, 1, "FUNCTION")) == "PROCEDURE";
      tables.push_back(
          TableInfo{.name = std::move(*name), .schema = schema, .table_type = procedure ? "PROCEDURE" : "FUNCTION"});
    }
  } catch (const core::AppError&) {
    // Routines only add to the listing; the tables and views stand alone.
  }
  return tables;
}

std::vector<ColumnInfo> my_list_columns(const MyHandle& handle, const std::string& schema, const std::string& table,
                                        const core::CancelToken& cancel) {
  // A table that doesn't exist gives an empty list, not an error.
  const MyRows rows = fetch_all(handle, column_query(0), {schema, table}, cancel);
  std::vector<ColumnInfo> columns;
  for (const MyTextRow& row : rows.rows) {
    if (auto column = column_from(rows, row, 0)) columns.push_back(std::move(*column));
  }
  return columns;
}

TableStructure my_table_details(const MyHandle& handle, const std::string& schema, const std::string& table,
                                const core::CancelToken& cancel) {
  // With one table the rows need no sorting by name: they go straight into one gathering, read
  // from offset 0. The queries run one after another and the token is checked before each, so a
  // cancel discards what was gathered.
  TableGathering gathered;
  gathered.columns = my_list_columns(handle, schema, table, cancel);
  const std::vector<std::string> params{schema, table};
  const MyRows keys = fetch_all(handle, key_query(0), params, cancel);
  for (const MyTextRow& row : keys.rows) add_key(gathered, keys, row, 0);
  const MyRows foreign = fetch_all(handle, foreign_key_query(0), params, cancel);
  for (const MyTextRow& row : foreign.rows) add_foreign_key(gathered, foreign, row, 0, schema);
  const MyRows indexes = fetch_all(handle, index_query(0), params, cancel);
  for (const MyTextRow& row : indexes.rows) add_index(gathered, indexes, row, 0);
  const MyRows comment = fetch_all(handle, comment_query(0), params, cancel);
  if (!comment.rows.empty()) gathered.comment = comment_from(comment, comment.rows.front(), 0);
  return gathered.build(true);
}

StructureMap my_table_details_batch(const MyHandle& handle, const std::string& schema,
                                    const std::vector<std::string>& tables, const core::CancelToken& cancel) {
  StructureMap result;
  if (tables.empty()) return result;
  const bool folds = server_folds_table_names(handle, cancel);
  const auto key_of = [folds](const std::string& name) { return folds ? core::ascii_lower(name) : name; };
  // With folding, both spellings of a name may share a chunk, as they mean the same table and are
  // filed under one key. Without it they must go to separate queries.
  for (const std::vector<std::string>& chunk : folds ? chunks_of(tables, kChunkSize) : case_distinct_chunks(tables)) {
    // Same order as the placeholders: the schema, then this chunk's names. The condition is sized
    // from chunk.size(), so the counts agree.
    std::vector<std::string> params{schema};
    params.insert(params.end(), chunk.begin(), chunk.end());
    std::map<std::string, TableGathering> filed;
    const auto file = [&](const MyRows& rows, const MyTextRow& row) -> TableGathering& {
      // Files a row under the table name the server sent in column 0. On a case-sensitive server a
      // query for "Orders" may also bring rows of "orders"; they land under their own exact name
      // and are not mixed in.
      return filed[key_of(my_get_string_or(rows, row, 0, ""))];
    };
    const MyRows columns = fetch_all(handle, column_query(chunk.size()), params, cancel);
    for (const MyTextRow& row : columns.rows) {
      // Offset 1 skips the table name in column 0; the readers below do the same.
      if (auto column = column_from(columns, row, 1)) file(columns, row).columns.push_back(std::move(*column));
    }
    const MyRows keys = fetch_all(handle, key_query(chunk.size()), params, cancel);
    for (const MyTextRow& row : keys.rows) add_key(file(keys, row), keys, row, 1);
    const MyRows foreign = fetch_all(handle, foreign_key_query(chunk.size()), params, cancel);
    for (const MyTextRow& row : foreign.rows) add_foreign_key(file(foreign, row), foreign, row, 1, schema);
    const MyRows indexes = fetch_all(handle, index_query(chunk.size()), params, cancel);
    for (const MyTextRow& row : indexes.rows) add_index(file(indexes, row), indexes, row, 1);
    const MyRows comments = fetch_all(handle, comment_query(chunk.size()), params, cancel);
    for (const MyTextRow& row : comments.rows) file(comments, row).comment = comment_from(comments, row, 1);
    // The result is keyed by the requested spelling: with folding, rows sent as "orders" are filed
    // under "orders" and returned for a requested "Orders". A name without rows still gets an
    // entry, built from an empty gathering.
    for (const std::string& name : chunk) result[name] = filed[key_of(name)].build(true);
  }
  return result;
}

std::string my_show_create_table(const MyHandle& handle, const std::string& schema, const std::string& name,
                                 const core::CancelToken& cancel) {
  const MyRows rows = fetch_all(
      handle, fmt::format("SHOW CREATE TABLE {}.{}", quote_mysql_identifier(schema), quote_mysql_identifier(name)), {},
      cancel);
  if (rows.rows.empty()) {
    throw core::AppError::query("no rows returned by a query that expected to return at least one row");
  }
  // Column 0 is the name and column 1 the statement. The server answers for a view in the same
  // positions, so views are read here too.
  std::optional<std::string> text = my_get_string(rows, rows.rows.front(), 1);
  if (!text) throw core::AppError::query("Could not read CREATE TABLE statement");
  return *text;
}

std::string my_object_ddl(const MyHandle& handle, const std::string& schema, const std::string& name,
                          const std::string& object_type, const core::CancelToken& cancel) {
  const std::string type = core::ascii_upper(object_type);
  // Matched as part of the text, so a longer type name that contains one of these words counts
  // too. Other types, such as "BASE TABLE" and "VIEW", are read with SHOW CREATE TABLE.
  const bool routine = type.find("PROCEDURE") != std::string::npos || type.find("FUNCTION") != std::string::npos ||
                       type.find("ROUTINE") != std::string::npos;
  if (!routine) return my_show_create_table(handle, schema, name, cancel);
  // Checked before the read, whose failure is rewritten below.
  stop_if_cancelled(cancel);
  // A bare "ROUTINE" is read as a function, since only PROCEDURE is told apart.
  const std::string keyword = type.find("PROCEDURE") != std::string::npos ? "PROCEDURE" : "FUNCTION";
  MyRows rows;
  try {
    rows = my_fetch_all(handle,
                        fmt::format("SHOW CREATE {} {}.{}", keyword, quote_mysql_identifier(schema),
                                    quote_mysql_identifier(name)),
                        {});
    // Thrown inside the try on purpose: an empty answer gets the same "SHOW CREATE ... failed"
    // prefix as a server error.
    if (rows.rows.empty()) {
      throw core::AppError::query("no rows returned by a query that expected to return at least one row");
    }
  } catch (const core::AppError& error) {
    // The error is made anew to name the statement, so the server's code has to be carried over by
    // hand or callers would lose it.
    throw core::AppError::query(fmt::format("SHOW CREATE {} failed: {}", keyword, error.display()))
        .with_server_code(error.server_code());
  }
  // For a routine the sql_mode comes before the statement, so its text is in column 2, not 1 as
  // for a table.
  if (auto text = my_get_string(rows, rows.rows.front(), 2)) return *text;
  if (auto text = my_get_string(rows, rows.rows.front(), 1)) return *text;
  throw core::AppError::query(fmt::format("Could not read CREATE {} statement", keyword));
}

}  // namespace quorvel::db::mysql
